// The attachment tile's rules as tables: which form an attachment takes, the
// size of a picture or video in a window, the file row's status line, the
// video cache badge and the pending bubble's state line.
#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "core/media/attachment_upload_item.h"
#include "ui/chat/links/external_link_confirmation.h"
#include "ui/chat/tiles/attachment_tile_geometry.h"
#include "ui/chat/tiles/native_attachment_io.h"
#include "ui/chat/tiles/pending_attachment_bubble.h"

namespace corvena::ui {
namespace {

// Builds an attachment in which only kind, content type, name and size differ between calls. The
// name is read as UTF-8, so it may hold non-Latin characters, while kind and content type are read
// as Latin-1.
model::MessageAttachment attachment(const char* kind, const char* contentType, const char* name,
                                    std::int64_t size = 2048) {
    return model::MessageAttachment(model::MessageAttachment::Fields{
        QStringLiteral("5f0b6c1e-2a34-4c56-8d9e-0f1a2b3c4d5e"), QStringLiteral("chat"),
        QString::fromUtf8(name), QString::fromLatin1(kind), QString::fromLatin1(contentType),
        QString(64, u'a'), size, std::nullopt, std::nullopt, std::nullopt});
}

// Each row pins one precedence. A sticker with an image type stays a sticker, a content type of
// video or audio outranks the kind "file", and with a generic type the extension decides, whatever
// its case: HOLIDAY.MOV is a video.
TEST(AttachmentTileTest, KindsInTheirOrder) {
    const struct {
        const char* kind;
        const char* contentType;
        const char* name;
        const char* form;
    } cases[] = {
        {"sticker", "image/webp", "sticker-1.webp", "sticker"},
        {"image", "image/png", "a.png", "image"},
        {"video", "video/mp4", "clip.mp4", "video"},
        {"file", "video/quicktime", "movie.bin", "video"},
        {"file", "application/octet-stream", "HOLIDAY.MOV", "video"},
        {"audio", "audio/wav", "voice.wav", "voice"},
        {"file", "audio/mpeg", "song.mp3", "voice"},
        {"file", "application/pdf", "report.pdf", "file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(attachmentTileKindName(attachmentTileKind(attachment(c.kind, c.contentType, c.name))),
                  QString::fromLatin1(c.form))
            << c.kind << " " << c.contentType << " " << c.name;
    }
}

// The frame's width comes from the window, the ratio and the minimum. The decode width then scales
// it by the device pixel ratio, so 288 at ratio 2 is decoded at 576.
TEST(AttachmentTileTest, MediaFrameFollowsTheWindowAndTheRatio) {
    const struct {
        QSizeF window;
        double ratio;
        bool fill;
        qreal minWidth;
        qreal dpr;
        bool embedded;
        bool video;
        // No value means the tile sets no width of its own, which is the result for a filling
        // tile.
        std::optional<qreal> width;
        // Whole pixels: 208.8 at pixel ratio 1 becomes 209, and 300 at pixel ratio 4 would be 1200
        // but stops at 1024.
        int decodeWidth;
        qreal aspect;
        // In these rows 13 appears only for a picture that is neither embedded nor a video; the
        // others expect square corners.
        qreal radius;
    } cases[] = {
        // Wide window: 0.72 W is over 300, so 300; a 4:3 picture fits under 0.58 H × ratio.
        {{1100, 720}, 4.0 / 3.0, false, 0, 1, false, false, 300, 300, 4.0 / 3.0, 13},
        // A narrow window: 0.72 × 400 = 288.
        {{400, 720}, 4.0 / 3.0, false, 0, 2, true, false, 288, 576, 4.0 / 3.0, 0},
        // A tall picture is bounded by the height: clamp(0.58 × 720) × 0.5 = 208.8.
        {{1100, 720}, 0.5, false, 0, 1, false, true, 208.8, 209, 0.5, 0},
        // The bubble's footer needs 160 even for a very tall picture.
        {{1100, 300}, 0.25, false, 160, 1, true, false, 160, 160, 0.25, 0},
        // A tiny window keeps 120 at least.
        {{100, 100}, 4.0 / 3.0, false, 0, 1, false, false, 120, 120, 4.0 / 3.0, 13},
        // Fill: unbounded, square, decoded at 600 whatever the window.
        {{3000, 2000}, 2.0, true, 0, 3, true, false, std::nullopt, 600, 1, 0},
        // The decode width stays within 64..1024.
        {{1100, 720}, 4.0 / 3.0, false, 0, 4, false, false, 300, 1024, 4.0 / 3.0, 13},
        // An unusable ratio counts as 4:3.
        {{1100, 720}, 0, false, 0, 1, false, false, 300, 300, 4.0 / 3.0, 13},
    };
    for (const auto& c : cases) {
        const TileMediaFrame frame =
            tileMediaFrame(c.window, c.ratio, c.fill, c.minWidth, c.dpr, c.embedded, c.video);
        // This must be an ASSERT, because the width is dereferenced below whenever the row expects
        // one.
        ASSERT_EQ(frame.width.has_value(), c.width.has_value());
        if (c.width) {
            // The width is a product of fractions such as 0.58 × 720 × 0.5, so it is compared with
            // a tolerance instead of exactly.
            EXPECT_NEAR(*frame.width, *c.width, 1e-9) << c.window.width() << "x" << c.window.height();
        }
        EXPECT_EQ(frame.decodeWidth, c.decodeWidth);
        EXPECT_DOUBLE_EQ(frame.aspectRatio, c.aspect);
        EXPECT_EQ(frame.cornerRadius, c.radius);
    }
}

TEST(AttachmentTileTest, FileStatusLineAndVideoBadge) {
    EXPECT_EQ(tileFileStatusLine(false, 0, 0, QStringLiteral("2.0 KB"), false), QStringLiteral("2.0 KB"));
    EXPECT_EQ(tileFileStatusLine(false, 0, 0, QStringLiteral("2.0 KB"), true),
              QStringLiteral("2.0 KB · 已下载，点击打开"));
    // While a transfer runs, the line shows percentage, received and total: 1536 of 2048 bytes is
    // 0.75, hence 75% and 1.5 KB.
    EXPECT_EQ(tileFileStatusLine(true, tileProgress(1536, 2048), 1536, QStringLiteral("2.0 KB"), false),
              QStringLiteral("75% · 1.5 KB / 2.0 KB"));
    // An unknown size of 0 gives no progress instead of a division by zero.
    EXPECT_EQ(tileProgress(5, 0), 0);
    // More bytes than announced, here twice as many, still count as complete, so the percentage
    // cannot pass 100.
    EXPECT_EQ(tileProgress(4096, 2048), 1);

    const struct {
        // A known cache fraction is used directly. Without one, the badge falls back to received /
        // size, so 50 of 100 bytes gives 0.5.
        std::optional<double> cache;
        // Being busy makes the badge visible even at 0 bytes; when idle with nothing received it
        // stays hidden. Once all bytes are there, the finished text wins even if busy is still
        // set.
        bool busy;
        std::int64_t received;
        std::int64_t size;
        TileVideoBadge badge;
    } cases[] = {
        {std::nullopt, false, 0, 100, {false, {}, 0}},
        {0.375, false, 0, 100, {true, QStringLiteral("缓存 37%"), 0.375}},
        {1.0, false, 0, 100, {true, QStringLiteral("已缓存"), 1.0}},
        {std::nullopt, true, 0, 100, {true, QStringLiteral("缓存 0%"), 0}},
        {std::nullopt, false, 50, 100, {true, QStringLiteral("缓存 50%"), 0.5}},
        {std::nullopt, true, 100, 100, {true, QStringLiteral("已缓存"), 1}},
    };
    for (const auto& c : cases) {
        // The whole badge is compared: visibility, text and fraction. The 0.375 row fixes that the
        // percentage is cut down to 37, not rounded to 38, while the fraction itself stays exact.
        EXPECT_EQ(tileVideoBadge(c.cache, c.busy, c.received, c.size), c.badge) << c.badge.text.toStdString();
    }
}

TEST(AttachmentTileTest, PendingBubbleStatesLabelsAndButtons) {
    using media::AttachmentUploadStatus;
    // This one item is changed by every row of the loop and later copied for the album, video,
    // file and voice checks, so those copies start with the values the last row left behind.
    media::AttachmentUploadItem item;
    item.key = QStringLiteral("k");
    item.kind = QStringLiteral("image");
    item.name = QStringLiteral("a.png");
    // The total for the percentage: 400 uploaded bytes of 1000 give "发送中 40%".
    item.recordedByteSize = 1000;
    const struct {
        AttachmentUploadStatus status;
        // Only the uploading state with more than 0 bytes shows a percentage. In the sending state
        // the label has none, even with all 1000 bytes uploaded.
        std::int64_t uploaded;
        // An error text replaces the general failure label; without one, the label says that the
        // attachment was kept.
        std::optional<QString> error;
        const char* label;
        // An empty text means there is no button. The button reads "取消" while the upload is under
        // way and "移除" after a failure.
        const char* cancel;
        bool retry;
    } cases[] = {
        {AttachmentUploadStatus::waiting, 0, std::nullopt, "发送中", "取消", false},
        {AttachmentUploadStatus::uploading, 400, std::nullopt, "发送中 40%", "取消", false},
        {AttachmentUploadStatus::uploading, 0, std::nullopt, "发送中", "取消", false},
        {AttachmentUploadStatus::sending, 1000, std::nullopt, "发送中", "取消", false},
        {AttachmentUploadStatus::sent, 1000, std::nullopt, "已发送", "", false},
        {AttachmentUploadStatus::failed, 0, std::nullopt, "发送失败，附件已保留", "移除", true},
        {AttachmentUploadStatus::failed, 0, QStringLiteral("网络连接失败"), "网络连接失败", "移除", true},
        {AttachmentUploadStatus::cancelled, 0, std::nullopt, "已取消", "", false},
    };
    // A picture cache that finds nothing, so the views below are built without any decoded
    // picture.
    const PendingPictureCache none = [](const QString&, const QByteArray&) -> DecodedPicture* {
        return nullptr;
    };
    // Status, bytes and error are all set again in each round, so no row inherits them from the
    // one before.
    for (const auto& c : cases) {
        item.status = c.status;
        item.uploadedBytes = c.uploaded;
        item.error = c.error;
        EXPECT_EQ(pendingStatusLabel(item), QString::fromUtf8(c.label));
        const QVariantMap view = pendingAttachmentView(item, true, none);
        EXPECT_EQ(view.value(QStringLiteral("cancelLabel")).toString(), QString::fromUtf8(c.cancel))
            << c.label;
        EXPECT_EQ(view.value(QStringLiteral("canRetry")).toBool(), c.retry) << c.label;
        // Without a queue nothing can be retried or withdrawn.
        const QVariantMap bare = pendingAttachmentView(item, false, none);
        // This matters most for the failed rows, which do offer a retry when the second argument
        // is true.
        EXPECT_FALSE(bare.value(QStringLiteral("canRetry")).toBool());
        EXPECT_TRUE(bare.value(QStringLiteral("cancelLabel")).toString().isEmpty());
    }

    // An album of three: its label, and a mark per part once one failed.
    media::AttachmentUploadItem album = item;
    // The copied item was left as cancelled by the last row, so the failed state has to be set
    // here.
    album.status = AttachmentUploadStatus::failed;
    album.parts.resize(3);
    // Only the first part has an uploaded attachment. In a failed album that earns it "check",
    // while the second part, without one, gets "error".
    album.parts[0].uploadedAttachment = attachment("image", "image/png", "a.png");
    const QVariantMap view = pendingAttachmentView(album, true, none);
    EXPECT_EQ(view.value(QStringLiteral("label")).toString(), QStringLiteral("3张图片"));
    EXPECT_EQ(view.value(QStringLiteral("media")).toString(), QStringLiteral("album"));
    const QVariantList parts = view.value(QStringLiteral("parts")).toList();
    // The size must hold before the parts are read by index.
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0].toMap().value(QStringLiteral("mark")).toString(), QStringLiteral("check"));
    EXPECT_EQ(parts[1].toMap().value(QStringLiteral("mark")).toString(), QStringLiteral("error"));

    // A video without a thumbnail is a placeholder; a file a row with its name; a voice its own form.
    media::AttachmentUploadItem video = item;
    video.kind = QStringLiteral("video");
    EXPECT_EQ(pendingAttachmentView(video, true, none).value(QStringLiteral("media")).toString(),
              QStringLiteral("placeholder"));
    // A video is named by its type, not by its file name, which is still "a.png" here.
    EXPECT_EQ(pendingMediaLabel(video), QStringLiteral("视频"));
    media::AttachmentUploadItem file = item;
    file.kind = QStringLiteral("file");
    file.name = QStringLiteral("合同.pdf");
    EXPECT_EQ(pendingAttachmentView(file, true, none).value(QStringLiteral("media")).toString(),
              QStringLiteral("row"));
    EXPECT_EQ(pendingMediaLabel(file), QStringLiteral("合同.pdf"));
    media::AttachmentUploadItem voice = item;
    voice.kind = QStringLiteral("audio");
    EXPECT_EQ(pendingAttachmentView(voice, true, none).value(QStringLiteral("form")).toString(),
              QStringLiteral("voice"));
}

TEST(ExternalLinkTest, TheWarningOpensOnlyWebAddressesAndOnlyWhenConfirmed) {
    ExternalLinkConfirmation confirmation;
    QList<QUrl> opened;
    bool browser = true;
    // The opener stands in for the browser and returns whether opening worked. It captures by
    // reference, so changing the flag later changes the answer of the opener already installed.
    confirmation.setOpener([&](const QUrl& url) {
        opened << url;
        return browser;
    });
    // The spy is attached before the first question, so its count covers the whole test.
    QSignalSpy notices(&confirmation, &ExternalLinkConfirmation::notice);

    // No web address: no dialog.
    EXPECT_FALSE(confirmation.ask(QStringLiteral("不是网址")));
    EXPECT_FALSE(confirmation.isOpen());

    // A bare domain opens with "https://" in front, after "继续打开".
    ASSERT_TRUE(confirmation.ask(QStringLiteral("example.com/a?b=1")));
    EXPECT_TRUE(confirmation.isOpen());
    // The host is available while the question is open and leaves out the path and the query.
    EXPECT_EQ(confirmation.host(), QStringLiteral("example.com"));
    confirmation.answer(true);
    EXPECT_FALSE(confirmation.isOpen());
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.front().toString(), QStringLiteral("https://example.com/a?b=1"));

    // "取消" opens nothing.
    ASSERT_TRUE(confirmation.ask(QStringLiteral("http://example.org")));
    confirmation.answer(false);
    EXPECT_EQ(opened.size(), 1);
    // Neither the refused text, the successful opening nor the cancelled question raised a notice.
    EXPECT_EQ(notices.size(), 0);

    // Without a browser: the notice.
    browser = false;
    ASSERT_TRUE(confirmation.ask(QStringLiteral("https://example.net")));
    confirmation.answer(true);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.front().front().toString(), QStringLiteral("暂时无法打开网站，请检查是否安装浏览器"));
}

TEST(ExternalLinkTest, ThePreviewDialogNeverGetsANegativeHeight) {
    // The height is the window's less 48 and less the three other values: 720 − 48 = 672, and 720
    // − 48 − 24 − 16 − 300 = 332. In the last case 60 − 48 − 20 would be −8, so the result is 0.
    EXPECT_EQ(linkPreviewDialogHeight(720, 0, 0, 0), 672);
    EXPECT_EQ(linkPreviewDialogHeight(720, 24, 16, 300), 332);
    EXPECT_EQ(linkPreviewDialogHeight(60, 10, 10, 0), 0);
}

TEST(AttachmentSaveDialogTest, ProposesTheDownloadsFolderOnlyWhereItExists) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray previousHome = qgetenv("HOME");
    // An optional keeps "not set" apart from "set but empty", since qgetenv returns an empty array
    // for both.
    const std::optional<QByteArray> previousConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME")
                                                         ? std::optional(qgetenv("XDG_CONFIG_HOME"))
                                                         : std::nullopt;
    qputenv("HOME", home.path().toUtf8());
    // The configuration folder is moved as well, because on Linux Qt can read a different
    // downloads location from the user's own settings there.
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toUtf8());
    AttachmentSaveDialog dialog;
    // The same dialog is asked before and after the folder is created, so the proposal has to be
    // worked out on each call and not kept from construction.
    const QUrl withoutDownloads = dialog.proposedFolder();
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("Downloads")));
    const QUrl withDownloads = dialog.proposedFolder();
    // Environment variables belong to the whole process, so they are put back for the tests that
    // run after this one.
    qputenv("HOME", previousHome);
    if (previousConfig) {
        qputenv("XDG_CONFIG_HOME", *previousConfig);
    } else {
        qunsetenv("XDG_CONFIG_HOME");
    }
    EXPECT_EQ(withoutDownloads, QUrl::fromLocalFile(home.path()));
    EXPECT_EQ(withDownloads, QUrl::fromLocalFile(home.filePath(QStringLiteral("Downloads"))));
}

// The dialog's question: answered by the view, cancelled by a newer one, and
// cancelled when the dialog goes while it is open, so that no save is left waiting.
TEST(AttachmentSaveDialogTest, AnOpenQuestionIsAnsweredOrCancelled) {
    // Held by pointer so that the dialog can be destroyed below while a question is still open.
    auto dialog = std::make_unique<AttachmentSaveDialog>();
    auto chosen = dialog->askSavePath(u"保存附件"_qs, u"a.txt"_qs);
    // The answer arrives as the text of a file URL, but the waiting caller receives a plain local
    // path.
    dialog->accept(QUrl::fromLocalFile(u"/tmp/a.txt"_qs).toString());
    EXPECT_EQ(QCoro::waitFor(std::move(chosen)), std::optional(u"/tmp/a.txt"_qs));

    auto older = dialog->askSavePath(u"保存附件"_qs, u"b.txt"_qs);
    auto newer = dialog->askSavePath(u"保存附件"_qs, u"c.txt"_qs);
    // Asking again has already ended the older question with no path, so this wait returns without
    // any answer from the view.
    EXPECT_EQ(QCoro::waitFor(std::move(older)), std::nullopt);
    // The proposed name now belongs to the newer question.
    EXPECT_EQ(dialog->proposedName(), u"c.txt"_qs);
    // The task outlives the dialog. Destroying the dialog has to complete it with no path,
    // otherwise the wait below would never end.
    dialog.reset();
    EXPECT_EQ(QCoro::waitFor(std::move(newer)), std::nullopt);
}

}  // namespace
}  // namespace corvena::ui
