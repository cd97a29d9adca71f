// Re-editing a recalled attachment against the test server and its object
// store: small media come back as verified bytes, larger ones as a staged
// file the draft owns (from the disk cache, a finished download or a fresh
// one), refusals of a download that is not the attachment's; and on the chat
// page the re-edit's progress, the preview it opens with the video's frame
// and the text, and the pinned bar's picture, drawn offscreen.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QTest>
#include <QUuid>

#include "core/api/api_exceptions.h"
#include "core/base/app_config.h"
#include "core/media/attachment_files.h"
#include "core/media/local_thumbnails.h"
#include "core/media/media_cache.h"
#include "core/repository/social_scope.h"
#include "core/session/theme_controller.h"
#include "media_upload_desk.h"
#include "object_store.h"
#include "support/pattern_bytes.h"
#include "support/qml_view_harness.h"
#include "support/store_backed_server.h"
#include "support/theme_screens.h"
#include "test_video.h"
#include "ui/chat/chat_page_controller.h"
#include "ui/chat/composer/chat_composer_region.h"
#include "ui/kit/theme_tokens.h"

namespace corvena::apitest {
namespace {

using model::MessageAttachment;
using repository::AttachmentDraft;
using testing::QmlViewHarness;

// Gives 64 lower-case hex digits, the form in which the attachments here carry their digest.
QString sha256Of(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A file that cannot be opened reads as empty, so comparing the result with non-empty expected
// bytes fails the check without a separate test for existence.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Draws a diagonal gradient with a pale circle and returns it as JPEG bytes, so the pictures are
// real ones that the page can decode. For 480 by 320 the circle is centred near (326, 109) with a
// radius of about 54.
QByteArray picture(QSize size, QColor top, QColor bottom) {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(QColor(255, 255, 255, 110));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(size.width() * 0.68, size.height() * 0.34), size.height() * 0.17,
                        size.height() * 0.17);
    // Painting has to be finished before the image is saved.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

// The folder of the helper program comes from the environment, so the tests that need real video
// frames depend on that variable being set by whoever runs them.
QString thumbnailer() {
    return qEnvironmentVariable("CORVENA_BIN_DIR") + QStringLiteral("/CorvenaThumbnailer");
}

// Alice and Bob in a direct chat on a server whose object store listens, and
// Alice's repository, whose storage transfers reach that store.
class RecalledAttachmentTest : public StoreBackedAccountsTest<> {
protected:
    void SetUp() override {
        StoreBackedAccountsTest::SetUp();
        // An ASSERT that fails in the base set-up returns from that function alone. Without this
        // check the lines below would go on with accounts that may not exist.
        if (HasFatalFailure()) {
            return;
        }
        chatId = direct;
        me = alice.userId;
    }
    void TearDown() override {
        // Taken down from the outside in: the QML uses the shell, the shell uses the scope, and
        // the scope uses the repository that belongs to Alice's account. The base class comes last
        // because it holds that account. The page's controller and region pointers must not be
        // used after the first step.
        harness.reset();
        shell.reset();
        scope.reset();
        StoreBackedAccountsTest::TearDown();
    }

    // Alice signed in; her client downloads chat media from the loopback store
    // (the storage hosts of media, not of uploads, as recalled files need).
    void signInWithStorage() {
        api::ApiClientOptions clientOptions = options();
        clientOptions.config = AppConfig::withOverrides(
            Json{{"officialApiOrigin", kElsewhereOfficialOrigin.toStdString()},
                 {"currentDownloadHost", testserver::ObjectStore::host().toStdString()}});
        // Copied out here because the options are moved into the client on the next line, while
        // the media transfers need the same TLS settings.
        const auto tls = clientOptions.sslConfiguration;
        auto api = client(server->httpOrigin(), alice.token, std::move(clientOptions));
        api::MediaTransferOptions transfers;
        transfers.sslConfiguration = tls;
        transfers.storagePort = store->port();
        api->configureMediaTransfers(transfers);
        repository::server::ApiSocialRepositoryOptions settings;
        settings.timers = alice.timers;
        settings.secureStore = alice.secrets.get();
        // Replaces the repository Alice had, so a scope or pointer taken from the earlier one
        // would dangle. That is why the raw pointer is set right after this and why the page is
        // built after signing in.
        alice.repo = std::make_unique<repository::server::ApiSocialRepository>(
            api, api::ApiUser(api::ApiUser::Fields{me, QStringLiteral("alice"), QStringLiteral("Alice")}),
            *alice.preferences, settings);
        repo = alice.repo.get();
        // The order is home, then a live connection, then the chat's messages. Tests seed their
        // messages before calling this, so those messages are already there for the last load to
        // fetch.
        run(repo->homeLoadFuture());
        ASSERT_TRUE(
            waitUntil([&] { return repo->realtimeTransport()->status() == api::RealtimeStatus::connected; }));
        run(repo->loadMessages(chatId));
    }

    // Bytes the server keeps for an attachment, on the content route and in the store.
    testserver::ServerAttachment put(const QByteArray& bytes, const QString& name, const QString& kind,
                                     const QString& contentType) {
        testserver::ServerAttachment attachment;
        attachment.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        attachment.name = name;
        attachment.kind = kind;
        attachment.contentType = contentType;
        // Digest and size are worked out from the very bytes that are stored, so the attachment
        // passes verification unless a test changes one side afterwards.
        attachment.sha256 = sha256Of(bytes);
        attachment.byteSize = bytes.size();
        // Where a chat's objects live in the storage bucket.
        const QString path = QStringLiteral("/chat/") + chatId + u'/' +
                             QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".bin");
        store->putObject(path, bytes);
        auto& desk = testserver::MediaUploadDesk::of(*server);
        // The desk learns both the object's path and the address handed out for downloading it.
        // They are separate entries, so a test can replace the address and leave the object where
        // it is.
        desk.attachmentObjects[attachment.id] = path;
        desk.downloadUrls[attachment.id] = store->origin() + path;
        // Remembered so that storeGets can later count the requests for this one object by
        // attachment id.
        objectPaths[attachment.id] = path;
        return attachment;
    }
    MessageAttachment viewOf(const testserver::ServerAttachment& stored) const {
        // The fields are positional, so their order matters: the duration is the ninth, between
        // two empty values. It is read from the stored attachment, so a test that sets it has to
        // do so before calling this.
        return MessageAttachment(MessageAttachment::Fields{
            stored.id, chatId, stored.name, stored.kind, stored.contentType, stored.sha256, stored.byteSize,
            std::nullopt, stored.durationSeconds, std::nullopt});
    }
    // A message of @tester sent just now.
    QString seed(const QString& text, std::vector<testserver::ServerAttachment> attachments) {
        // The attachments go into the message by value, so changes to one, such as its duration,
        // must be made before seeding.
        testserver::ServerMessage& message = server->state().addMessage(chatId, me, text);
        message.createdAt = QDateTime::currentDateTimeUtc();
        message.attachments = std::move(attachments);
        return message.id;
    }

    std::size_t storeGets(const QString& attachmentId) const {
        // Counts downloads from the object store, as opposed to requests to the chat server, which
        // the next method counts. An id that did not go through put makes the lookup throw.
        return store->requestsTo("GET", objectPaths.at(attachmentId)).size();
    }
    std::size_t requests(const QString& suffix) const {
        std::size_t count = 0;
        for (const auto& request : server->log().all()) {
            // Matching the end of the path lets a test name an attachment id and route without
            // spelling out the chat part in front.
            if (request.method == "GET" && request.path.endsWith(suffix)) {
                ++count;
            }
        }
        return count;
    }
    AttachmentDraft rebuilt(const MessageAttachment& attachment,
                            std::vector<std::pair<std::int64_t, std::int64_t>>* reports = nullptr) {
        // Waits for the rebuild to finish, so the list behind the reports pointer is not used
        // after this returns. A null pointer drops the progress figures.
        auto draft = run(
            repo->recalledAttachmentDraft(attachment, [reports](std::int64_t received, std::int64_t total) {
                if (reports) {
                    reports->emplace_back(received, total);
                }
            }));
        EXPECT_TRUE(draft.has_value());
        // Without a draft the failure is already recorded and an empty one is returned, so callers
        // check the path before they dereference it.
        return draft.value_or(AttachmentDraft{});
    }

    // The chat page of the chat, offscreen.
    void showPage(QSize size = QSize(760, 680)) {
        // Builds the layers in the order they depend on each other: scope, shell with the chat
        // selected, then the view. Needs signInWithStorage to have run, because the scope takes
        // the repository made there.
        scope = std::make_unique<repository::SocialScope>(repo);
        ui::AppShellServices services;
        services.scope = scope.get();
        shell = std::make_unique<ui::AppShellState>(std::move(services));
        shell->selectChatById(chatId);
        harness = std::make_unique<QmlViewHarness>(size);
        ui::ThemeTokens::install(harness->engine(), &theme);
        harness->load(QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/chat/ChatPage.qml")),
                      {{QStringLiteral("shell"), QVariant::fromValue(shell.get())},
                       {QStringLiteral("chatId"), chatId}});
        // The controller and the composer region are read from properties of the loaded page, so
        // they exist only after the load and last as long as the view does.
        QQuickItem* root = harness->find(QStringLiteral("chat-page-") + chatId);
        ASSERT_NE(root, nullptr);
        controller = root->property("controller").value<ui::ChatPageController*>();
        region = root->property("composerRegion").value<ui::ChatComposerRegion*>();
        ASSERT_NE(controller, nullptr);
        ASSERT_NE(region, nullptr);
        // The region comes into being with the page, so the helper program can be set no earlier
        // than this. It has to be set before a test opens a preview that needs a video frame.
        region->setThumbnailProgram(thumbnailer());
    }
    void saveBothThemes(const QString& name) { testing::saveScreensInBothThemes(*harness, theme, name); }

    QString chatId;
    QString me;
    // Not owned: Alice's account holds the repository, and this is null until signInWithStorage
    // has run.
    repository::server::ApiSocialRepository* repo = nullptr;
    std::map<QString, QString> objectPaths;
    // The folder, the preferences file in it and the theme are declared in this order because each
    // is built from the one before. They also come before the view, so they are destroyed after
    // it.
    QTemporaryDir themeFolder;
    PreferencesStore themePreferences{themeFolder.filePath(QStringLiteral("theme.json"))};
    session::ThemeController theme{themePreferences};
    std::unique_ptr<repository::SocialScope> scope;
    std::unique_ptr<ui::AppShellState> shell;
    std::unique_ptr<QmlViewHarness> harness;
    ui::ChatPageController* controller = nullptr;
    ui::ChatComposerRegion* region = nullptr;
};

TEST_F(RecalledAttachmentTest, SmallMediaComeBackAsVerifiedBytesAndLargerOnesAsFiles) {
    const QByteArray jpeg = picture(QSize(480, 320), QColor("#3B6EA8"), QColor("#F2B25C"));
    const auto image =
        put(jpeg, QStringLiteral("山顶.jpg"), QStringLiteral("image"), QStringLiteral("image/jpeg"));
    // The kind says "file" while the content type says audio. The pair shows that the content type
    // is enough to have the bytes returned in memory.
    const auto voice = put(patternBytes(9000, 1), QStringLiteral("voice.m4a"), QStringLiteral("file"),
                           QStringLiteral("audio/mp4"));
    // 10485760 is 10 times 1024 times 1024, the largest size that is still returned as bytes. The
    // next attachment has 10485761 and falls on the other side.
    const QByteArray tenMiB = patternBytes(10485760, 1);
    const auto exact =
        put(tenMiB, QStringLiteral("big.png"), QStringLiteral("image"), QStringLiteral("image/png"));
    const QByteArray overTen = patternBytes(10485761, 7);
    const auto over =
        put(overTen, QStringLiteral("huge.png"), QStringLiteral("image"), QStringLiteral("image/png"));
    seed(QString(), {image});
    signInWithStorage();

    // A picture: its bytes, downloaded once, then from memory.
    AttachmentDraft draft = rebuilt(viewOf(image));
    EXPECT_EQ(draft.kind, QStringLiteral("image"));
    EXPECT_EQ(draft.name, QStringLiteral("山顶.jpg"));
    EXPECT_EQ(draft.bytes.value_or(QByteArray()), jpeg);
    EXPECT_FALSE(draft.path.has_value());
    EXPECT_EQ(requests(image.id + QStringLiteral("/content")), 1U);
    EXPECT_EQ(rebuilt(viewOf(image)).bytes.value_or(QByteArray()), jpeg);
    // The count is still 1 after the second rebuild, so the bytes came from memory and not from
    // another request.
    EXPECT_EQ(requests(image.id + QStringLiteral("/content")), 1U);

    // Audio by its content type keeps its kind and comes in memory too.
    draft = rebuilt(viewOf(voice));
    EXPECT_EQ(draft.kind, QStringLiteral("file"));
    EXPECT_EQ(draft.bytes.value_or(QByteArray()).size(), 9000);

    // Exactly 10 MiB stays in memory; one byte more becomes a file of kind "file".
    draft = rebuilt(viewOf(exact));
    EXPECT_EQ(draft.kind, QStringLiteral("image"));
    EXPECT_EQ(draft.bytes.value_or(QByteArray()), tenMiB);
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    draft = rebuilt(viewOf(over), &reports);
    // The attachment was stored as an image and comes back as a plain file, since at this size it
    // is no longer handled as a picture.
    EXPECT_EQ(draft.kind, QStringLiteral("file"));
    ASSERT_TRUE(draft.path.has_value());
    // The staged file must be one that the attachment code agrees to delete, because the draft
    // owns it and its owner has to be able to remove it later.
    EXPECT_TRUE(media::AttachmentFiles::isDeletableStagedFile(*draft.path));
    EXPECT_EQ(draft.size(), overTen.size());
    EXPECT_EQ(readFile(*draft.path), overTen);
    EXPECT_EQ(storeGets(over.id), 1U);
    ASSERT_FALSE(reports.empty());
    // The last report must show the download complete, with received and total both equal to the
    // full 10485761 bytes. How many reports come before it is left open.
    EXPECT_EQ(reports.back().first, overTen.size());
    EXPECT_EQ(reports.back().second, overTen.size());
}

TEST_F(RecalledAttachmentTest, AFileBackedDraftOwnsItsCopyWhereverTheBytesCameFrom) {
    // At 300000 bytes this is far below the 10 MiB limit, so the file on disk is there because of
    // the kind, not the size. The bytes are a plain pattern, as nothing here has to play them.
    const QByteArray clip = patternBytes(300000, 3);
    const auto video =
        put(clip, QStringLiteral("VID_1.mp4"), QStringLiteral("video"), QStringLiteral("video/mp4"));
    const QByteArray archive = patternBytes(200000, 5);
    const auto file =
        put(archive, QStringLiteral("资料.zip"), QStringLiteral("file"), QStringLiteral("application/zip"));
    signInWithStorage();

    // A fresh download from the store; the draft's file is its own copy.
    const AttachmentDraft first = rebuilt(viewOf(video));
    EXPECT_EQ(first.kind, QStringLiteral("video"));
    ASSERT_TRUE(first.path.has_value());
    EXPECT_EQ(readFile(*first.path), clip);
    EXPECT_EQ(storeGets(video.id), 1U);
    // Again: the finished download is reused, into another copy, and deleting
    // the first copy (a send queue done with it) leaves the second intact.
    const AttachmentDraft second = rebuilt(viewOf(video));
    ASSERT_TRUE(second.path.has_value());
    // Different paths are what make the deletion below harmless: if both drafts shared one file,
    // finishing with the first would take the second one's content away.
    EXPECT_NE(*second.path, *first.path);
    EXPECT_EQ(storeGets(video.id), 1U);
    media::AttachmentFiles::removeAttachmentFile(*first.path);
    EXPECT_EQ(readFile(*second.path), clip);

    // The verified disk copy of the media cache needs no request at all.
    run(repo->mediaCache().put(chatId, file.id, archive));
    // Waits for the cache's pending disk writes. Without it the rebuild could run before the copy
    // is on disk and would go to the server, which would break the counts of 0 below.
    run(repo->mediaCache().writeChain());
    const AttachmentDraft cached = rebuilt(viewOf(file));
    EXPECT_EQ(cached.kind, QStringLiteral("file"));
    EXPECT_EQ(readFile(cached.path.value_or(QString())), archive);
    EXPECT_EQ(requests(file.id + QStringLiteral("/download-info")), 0U);
    EXPECT_EQ(storeGets(file.id), 0U);
    // A disk copy that no longer matches is dropped and the server's object taken.
    QByteArray damaged = archive;
    // Changes one byte and keeps the length, so the size cannot give the damage away and the
    // digest has to. The archive itself stays intact, because writing to this copy detaches it
    // from the shared data.
    damaged[100] = char(damaged[100] ^ 0x5a);
    run(repo->mediaCache().put(chatId, file.id, damaged));
    run(repo->mediaCache().writeChain());
    EXPECT_EQ(readFile(rebuilt(viewOf(file)).path.value_or(QString())), archive);
    // One request to the store shows that the damaged copy was really rejected; before this step
    // the count for the same attachment was 0.
    EXPECT_EQ(storeGets(file.id), 1U);
}

TEST_F(RecalledAttachmentTest, RefusesWhatIsNotTheAttachmentsAndChatsOfOthers) {
    const QByteArray bytes = patternBytes(120000, 9);
    signInWithStorage();
    // Passes no progress callback, so the refusals also cover a null one. A draft that is built
    // after all is reported as a failure, and an exception of another type is not caught here and
    // fails the test as well.
    const auto expectRefusal = [&](const MessageAttachment& attachment, int status, const QString& text) {
        try {
            run(repo->recalledAttachmentDraft(attachment, nullptr));
            ADD_FAILURE() << "rebuilt " << attachment.id().toStdString();
        } catch (const api::ApiException& refused) {
            EXPECT_EQ(refused.statusCode(), status);
            EXPECT_EQ(refused.message(), text);
        }
    };
    // Download information naming other content: nothing is downloaded.
    const auto other = put(bytes, QStringLiteral("a.bin"), QStringLiteral("file"),
                           QStringLiteral("application/octet-stream"));
    MessageAttachment claimed = viewOf(other);
    // Same id, name and size as the stored attachment, but a digest of 64 times "b". The server's
    // download information carries the real digest, so the two disagree.
    claimed = MessageAttachment(MessageAttachment::Fields{
        claimed.id(), chatId, claimed.name(), claimed.kind(), claimed.contentType(), QString(64, u'b'),
        claimed.byteSize(), std::nullopt, std::nullopt, std::nullopt});
    expectRefusal(claimed, 502, QStringLiteral("撤回附件下载身份不匹配"));
    // The refusal comes before the transfer: the object was not requested even once.
    EXPECT_EQ(storeGets(other.id), 0U);
    // An address outside the object storage.
    const auto elsewhere = put(bytes, QStringLiteral("b.bin"), QStringLiteral("file"),
                               QStringLiteral("application/octet-stream"));
    // Overwrites the address that put entered. Digest and size still match, so the address alone
    // is the reason for this refusal, which has the same status and text as the one before.
    testserver::MediaUploadDesk::of(*server).downloadUrls[elsewhere.id] =
        QStringLiteral("https://files.example.invalid/b.bin");
    expectRefusal(viewOf(elsewhere), 502, QStringLiteral("撤回附件下载身份不匹配"));
    // A chat the user is not in.
    const QString foreign =
        server->state().addChat(QStringLiteral("direct"), QStringLiteral("x"), {bob.userId}).id;
    // The attachment is real and stored, but is claimed under the other chat. The refusal is a 404
    // about joining the chat, not the 502 used when the content does not match.
    MessageAttachment outside(MessageAttachment::Fields{other.id, foreign, other.name, other.kind,
                                                        other.contentType, other.sha256, other.byteSize,
                                                        std::nullopt, std::nullopt, std::nullopt});
    expectRefusal(outside, 404, QStringLiteral("请先加入群组或打开自己的会话"));
}

TEST_F(RecalledAttachmentTest, ReeditingARecalledVideoOpensThePreviewWithItsFrameAndText) {
    const QString clipPath = home.filePath(QStringLiteral("clip.mp4"));
    // A real clip is written because the thumbnail helper has to decode it later; pattern bytes
    // would give no frame.
    ASSERT_TRUE(testing::writeTestVideo(clipPath, QSize(640, 360), QColor("#2E6B9E"), QColor("#E8A13A")));
    const QByteArray clip = readFile(clipPath);
    auto stored =
        put(clip, QStringLiteral("VID_0412.mp4"), QStringLiteral("video"), QStringLiteral("video/mp4"));
    stored.durationSeconds = 1;
    const QString messageId = seed(QStringLiteral("周末的山路，风很大"), {stored});
    signInWithStorage();
    showPage();
    ASSERT_TRUE(harness->waitUntil([&] { return harness->find(QStringLiteral("bubble-") + messageId); }));

    controller->openMessageActions(messageId, {});
    controller->chooseMessageAction(QStringLiteral("recall"));
    QQuickItem* link = nullptr;
    // The re-edit link is part of the recalled message, so its being visible shows that the recall
    // has gone through.
    ASSERT_TRUE(harness->waitUntil([&] {
        link = harness->find(QStringLiteral("recalled-reedit"));
        return link != nullptr && link->isVisible();
    }));
    // The server is slow to answer: the progress dialog shows, first without a figure.
    FaultRule slow;
    slow.method = "GET";
    slow.pathPattern = QStringLiteral(".*/attachments/") + stored.id + QStringLiteral("/download-info");
    slow.uses = 1;
    // The delay has to outlast the checks and the two screens saved below, or the progress dialog
    // would be gone before it is captured. One use is enough, so a later request for the same
    // information is answered at once.
    slow.delay = std::chrono::milliseconds(1500);
    server->addFault(slow);
    harness->click(link);
    // Checked straight after the click without waiting, so the running state must be set before
    // the first answer arrives.
    ASSERT_TRUE(controller->reediting());
    EXPECT_EQ(controller->reeditProgressLine(), QStringLiteral("优先使用本机缓存"));
    // A second tap while it runs changes nothing.
    controller->reeditRecalled(messageId);
    QTest::qWait(300);
    saveBothThemes(QStringLiteral("chat-reedit-progress"));

    ASSERT_TRUE(harness->waitUntil([&] { return region->previewOpen(); }, std::chrono::seconds(15)));
    EXPECT_FALSE(controller->reediting());
    EXPECT_EQ(region->previewCaption(), QStringLiteral("周末的山路，风很大"));
    ASSERT_EQ(region->preview()->count(), 1);
    // A copy, so the file's path is still known after the preview has been cancelled and emptied.
    const AttachmentDraft draft = region->preview()->drafts().front();
    EXPECT_EQ(draft.kind, QStringLiteral("video"));
    EXPECT_EQ(readFile(draft.path.value_or(QString())), clip);
    // The card shows the video's frame, made by the thumbnail helper.
    const QModelIndex card = region->preview()->index(0);
    // The frame arrives some time after the preview opens, because a separate program extracts it;
    // hence the wait of up to 15 seconds.
    ASSERT_TRUE(
        harness->waitUntil([&] { return card.data(ui::AttachmentPreviewModel::HasImageRole).toBool(); },
                           std::chrono::seconds(15)));
    EXPECT_TRUE(card.data(ui::AttachmentPreviewModel::PlayableRole).toBool());
    QQuickItem* caption = harness->find(QStringLiteral("attachment-preview-caption"));
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->property("text").toString(), QStringLiteral("周末的山路，风很大"));
    saveBothThemes(QStringLiteral("chat-reedit-preview"));

    // Cancelled: the preview's own copy goes, and nothing was sent.
    region->cancelPreview();
    // The staged copy belonged to the preview alone, so cancelling has to delete it. The opposite
    // holds for files the user picked, as the last test shows.
    EXPECT_FALSE(QFile::exists(*draft.path));
}

TEST_F(RecalledAttachmentTest, AnAttachmentThatCannotBeRebuiltLeavesItsTextInTheComposer) {
    const QByteArray bytes = patternBytes(64000, 11);
    const auto stored = put(bytes, QStringLiteral("报告.pdf"), QStringLiteral("file"),
                            QStringLiteral("application/octet-stream"));
    const QString messageId = seed(QStringLiteral("这是报告"), {stored});
    signInWithStorage();
    showPage();
    ASSERT_TRUE(harness->waitUntil([&] { return harness->find(QStringLiteral("bubble-") + messageId); }));
    QStringList notices;
    QObject::connect(shell.get(), &ui::AppShellState::notice, [&](const QString& text) { notices << text; });
    controller->openMessageActions(messageId, {});
    controller->chooseMessageAction(QStringLiteral("recall"));
    // Waits until the message is listed as one that can be edited again; the call below depends on
    // that.
    ASSERT_TRUE(harness->waitUntil([&] { return controller->reeditableIds().contains(messageId); }));

    // The server no longer holds the object.
    server->addFault(answer(QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/attachments/") +
                                stored.id + QStringLiteral("/download-info"),
                            404, R"({"error":{"message":"附件不存在"}})"));
    controller->reeditRecalled(messageId);
    ASSERT_TRUE(harness->waitUntil([&] { return !controller->reediting(); }));
    // The text is restored even though the attachment is lost, and it goes to the composer because
    // there is no preview to hold it as a caption.
    ASSERT_TRUE(harness->waitUntil([&] { return region->composer()->text() == QStringLiteral("这是报告"); }));
    EXPECT_FALSE(region->previewOpen());
    // Exactly one notice is expected, in the app's own words; the server's "附件不存在" is not passed
    // on.
    EXPECT_EQ(notices, QStringList{QStringLiteral("原附件暂时无法恢复，已保留可编辑文字")});
}

TEST_F(RecalledAttachmentTest, ThePinnedBarShowsThePinnedPictureOrVideoFrame) {
    const QByteArray jpeg = picture(QSize(640, 480), QColor("#2F7D5B"), QColor("#F4D06F"));
    const auto image =
        put(jpeg, QStringLiteral("湖边.jpg"), QStringLiteral("image"), QStringLiteral("image/jpeg"));
    // These bytes are a pattern and not a playable video, so the frame in the bar has to come from
    // the poster entered below.
    auto video = put(patternBytes(50000, 2), QStringLiteral("VID_0502.mp4"), QStringLiteral("video"),
                     QStringLiteral("video/mp4"));
    video.durationSeconds = 8;
    testserver::MediaUploadDesk::of(*server).posters[video.id] =
        picture(QSize(480, 270), QColor("#1B3A5C"), QColor("#D9643A"));
    const QString pinnedVideo = seed(QStringLiteral("路线视频"), {video});
    const QString pinned = seed(QStringLiteral("集合地点在这里"), {image});
    const QString text = seed(QStringLiteral("明早七点出发"), {});
    signInWithStorage();
    showPage(QSize(760, 420));
    // The plain text was seeded last, so once its bubble is there the messages before it have been
    // loaded too.
    ASSERT_TRUE(harness->waitUntil([&] { return harness->find(QStringLiteral("bubble-") + text); }));
    // Looks the message up again on each call, so the controller gets the repository's present
    // version of it. An id that is not in the chat changes nothing, and the wait that follows each
    // pin would then fail.
    const auto setPinned = [&](const QString& id, bool on) {
        for (const model::Message& message : repo->messagesFor(chatId)) {
            if (message.id() == id) {
                run(controller->setPinned(message, on));
            }
        }
    };
    setPinned(pinned, true);
    ASSERT_TRUE(harness->waitUntil([&] { return controller->pinnedMessageId() == pinned; }));
    ASSERT_NE(controller->pinnedTile(), nullptr);
    // Picture and icon exclude each other: with a tile to show, the icon name is empty.
    EXPECT_EQ(controller->pinnedIcon(), QString());
    // The thumbnail's picture really loads (here from the server, then the cache).
    const auto thumbnailShown = [&] {
        // Item and tile are fetched anew on each poll, because both may be replaced when the pin
        // changes. Visibility alone is not enough, so the tile must also have its picture.
        QQuickItem* shown = harness->find(QStringLiteral("pinned-thumbnail-picture"));
        return shown != nullptr && shown->isVisible() && controller->pinnedTile() != nullptr &&
               controller->pinnedTile()->hasPicture();
    };
    ASSERT_TRUE(harness->waitUntil(thumbnailShown));
    QTest::qWait(300);
    saveBothThemes(QStringLiteral("chat-pinned-picture"));

    // A video's pin shows the video's frame.
    setPinned(pinned, false);
    setPinned(pinnedVideo, true);
    ASSERT_TRUE(harness->waitUntil([&] { return controller->pinnedMessageId() == pinnedVideo; }));
    ASSERT_NE(controller->pinnedTile(), nullptr);
    EXPECT_EQ(controller->pinnedTile()->kind(), QStringLiteral("video"));
    ASSERT_TRUE(harness->waitUntil(thumbnailShown));
    QTest::qWait(300);
    saveBothThemes(QStringLiteral("chat-pinned-video"));
}

// Picked, pasted and dropped videos show a frame made by the thumbnail
// helper; a file it cannot read keeps the kind's icon, without a message.
TEST_F(RecalledAttachmentTest, PickedVideosShowTheirFrameOrTheIconOfTheirKind) {
    const QString clip = home.filePath(QStringLiteral("海边.mp4"));
    ASSERT_TRUE(testing::writeTestVideo(clip, QSize(480, 270), QColor("#1F6F8B"), QColor("#F3D9A4")));
    const QString broken = home.filePath(QStringLiteral("坏掉的.mp4"));
    {
        // The block closes the file at its end, so the bytes are written out before the helper
        // program opens it.
        QFile out(broken);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // Named as a video but filled with a pattern, so it is accepted as a video and then yields
        // no frame.
        out.write(patternBytes(4096, 1));
    }
    const QString notes = home.filePath(QStringLiteral("行程.txt"));
    {
        QFile out(notes);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("07:00 出发");
    }

    // The model on its own: every frame asked once, each answer counted.
    {
        // Declared before the model, so it is destroyed after it, and the callback stored in the
        // model never refers to a helper that is gone.
        media::LocalThumbnails thumbnails(thumbnailer());
        ui::AttachmentPreviewModel model;
        int answered = 0;
        QStringList asked;
        // Asking is recorded on entry and answering after the helper is done, frame or not. The
        // path is taken by value so that it survives the wait, and the counters it refers to
        // outlive the task because the test waits for both answers.
        model.setVideoFrames([&](QString path, int maxEdge) -> QCoro::Task<std::optional<QByteArray>> {
            asked << path;
            EXPECT_EQ(maxEdge, ui::AttachmentPreviewModel::kVideoFrameEdge);
            auto extracting = thumbnails.extractLocalVideoThumbnail(path, maxEdge);
            auto frame = co_await std::move(extracting);
            ++answered;
            co_return frame;
        });
        const auto fileDraft = [](const QString& path, const QString& kind) {
            AttachmentDraft draft;
            draft.name = QFileInfo(path).fileName();
            draft.kind = kind;
            draft.path = path;
            draft.byteSize = QFileInfo(path).size();
            return draft;
        };
        model.append({fileDraft(clip, QStringLiteral("video")), fileDraft(broken, QStringLiteral("video")),
                      fileDraft(notes, QStringLiteral("file"))});
        // The same video again (pasted twice) is not asked for again.
        model.append({fileDraft(clip, QStringLiteral("video"))});
        // Four rows lead to two answers: the clip is asked for once although it is listed twice,
        // the broken video once, and the text file not at all.
        ASSERT_TRUE(waitUntil([&] { return answered == 2; }));
        EXPECT_EQ(asked, (QStringList{clip, broken}));
        const auto at = [&](int row, int role) { return model.index(row).data(role); };
        EXPECT_TRUE(at(0, ui::AttachmentPreviewModel::HasImageRole).toBool());
        // Row 3 is the clip pasted again. It was not asked for itself, so it must have received
        // the frame fetched for row 0.
        EXPECT_TRUE(at(3, ui::AttachmentPreviewModel::HasImageRole).toBool());
        const QImage frame = at(0, ui::AttachmentPreviewModel::ImageRole).value<QImage>();
        EXPECT_GE(frame.width(), 308);
        // Blue over sand, as the clip was made.
        EXPECT_GT(QColor(frame.pixel(frame.width() / 2, frame.height() / 5)).blue(), 100);
        // A video without a frame shows the system theme's icon of its kind.
        EXPECT_TRUE(at(1, ui::AttachmentPreviewModel::HasImageRole).toBool());
        EXPECT_TRUE(at(1, ui::AttachmentPreviewModel::PlayableRole).toBool());
        // The text file is the one row of a kind that cannot be played. The broken video above
        // stays playable, since that follows from the kind and not from having a frame.
        EXPECT_FALSE(at(2, ui::AttachmentPreviewModel::PlayableRole).toBool());
    }

    // The preview on the page, with a picture beside them.
    const QString photo = home.filePath(QStringLiteral("日落.jpg"));
    {
        QFile out(photo);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(picture(QSize(800, 600), QColor("#E07A5F"), QColor("#3D405B")));
    }
    signInWithStorage();
    showPage();
    // The clip is picked before the others, so it is row 0, the one whose image is awaited below.
    // The short pause after that wait gives the remaining cards time to settle before the screens
    // are saved.
    region->filesPicked({QUrl::fromLocalFile(clip), QUrl::fromLocalFile(broken), QUrl::fromLocalFile(photo),
                         QUrl::fromLocalFile(notes)});
    ASSERT_TRUE(region->previewOpen());
    ASSERT_TRUE(harness->waitUntil(
        [&] { return region->preview()->index(0).data(ui::AttachmentPreviewModel::HasImageRole).toBool(); },
        std::chrono::seconds(15)));
    QTest::qWait(400);
    saveBothThemes(QStringLiteral("chat-preview-videos"));
    // The drafts point at the user's own files here and not at staged copies, so cancelling must
    // leave those files alone.
    region->cancelPreview();
    // The user's own files stay where they were.
    EXPECT_TRUE(QFile::exists(clip));
}

}  // namespace
}  // namespace corvena::apitest
