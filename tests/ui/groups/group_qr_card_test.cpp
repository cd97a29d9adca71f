// The group QR card rendered at three times its size in every theme and read
// back by a decoder, and saving it to a file.
#include "ui/groups/group_qr_card.h"

#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include "core/base/errors.h"
#include "support/task_helpers.h"
#include "ui/groups/group_qr_state.h"

namespace corvena::ui {
namespace {

// Checks the QR card from the outside: cards are rendered to PNG, loaded again as images, and then
// read by a barcode decoder or sampled at one pixel. This helper turns an image into the text of
// its code, or nothing when no code can be read. The small functions further down make the picture
// fetches for the avatar test, one answering with bytes and one failing, so no server takes part.
std::optional<std::string> decode(const QImage& image) {
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    // The view refers to the grey image's pixels without copying them, so that image must live
    // until the read is done. The row length is passed because QImage pads rows to four bytes:
    // 1050 grey pixels take 1052 bytes.
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                static_cast<int>(grey.bytesPerLine()));
    const ZXing::Result result =
        ZXing::ReadBarcode(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
    if (!result.isValid()) {
        return std::nullopt;
    }
    return QString::fromStdWString(result.text()).toStdString();
}

TEST(GroupQrCard, EveryThemeDecodesBackToTheLink) {
    // A short and a long link, because more text makes a denser code with smaller modules that are
    // harder to read.
    const QString links[] = {
        QStringLiteral("https://corvena.test/darkroom"),
        QStringLiteral("https://corvena.test/group/6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b")};
    for (const QString& link : links) {
        for (int theme = 0; theme < int(kQrCardThemes.size()); ++theme) {
            GroupQrState state(QStringLiteral("胶片冲洗小组"), link, {});
            state.setTheme(theme);
            const QImage image = QImage::fromData(state.renderPng(), "PNG");
            ASSERT_FALSE(image.isNull());
            // Rendering scales the whole card, so the image width is the card's width times the
            // scale, cut to a whole number.
            EXPECT_EQ(image.width(), int(kQrCardSize.width() * GroupQrState::kScale));
            const auto text = decode(image);
            ASSERT_TRUE(text.has_value())
                << kQrCardThemes[std::size_t(theme)].name << " " << link.toStdString();
            EXPECT_EQ(*text, link.toStdString());
        }
    }
}

TEST(GroupQrCard, AnEmptyNameStillCarriesTheLinkAndSavingWritesTheFile) {
    QStringList notices;
    GroupQrState state(QString(), QStringLiteral("https://corvena.test/team_chat"),
                       [&](const QString& text) { notices.append(text); });
    EXPECT_EQ(decode(QImage::fromData(state.renderPng(), "PNG")),
              std::optional<std::string>("https://corvena.test/team_chat"));

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("Corvena-group-qr.png"));
    state.setTheme(3);
    // The notice is checked straight afterwards, so the save has to finish within the call.
    state.saveTo(QUrl::fromLocalFile(path));
    EXPECT_EQ(notices, QStringList{QString::fromUtf8(GroupQrState::kSaved)});
    const QImage saved(path);
    ASSERT_FALSE(saved.isNull());
    // A width of 1050 at three times the size means a card 350 wide. A fractional height is
    // rounded up to a whole pixel.
    EXPECT_EQ(saved.size(), QSize(1050, int(std::ceil(kQrCardSize.height() * 3))));
    EXPECT_FALSE(state.saving());

    // The folders in this path do not exist, so the write fails and must end in a notice. The
    // chosen theme outlasts both saves.
    state.saveTo(QUrl::fromLocalFile(folder.filePath(QStringLiteral("missing/dir/card.png"))));
    EXPECT_EQ(notices.last(), QString::fromUtf8(GroupQrState::kSaveFailed));
    EXPECT_EQ(state.theme(), 3);
}

QByteArray png(QSize size, QColor fill) {
    // One flat colour in a lossless format, so a sampled pixel can be compared exactly.
    QImage image(size, QImage::Format_RGB32);
    image.fill(fill);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The bytes are taken by value so that the coroutine owns them for as long as it runs.
QCoro::Task<QByteArray> answer(QByteArray bytes) {
    co_return bytes;
}

QCoro::Task<QByteArray> refuse() {
    throw StateException("offline");
    // Not reached, but it makes the function a coroutine. Without it the exception would leave the
    // call itself instead of travelling inside the task.
    co_return QByteArray();
}

// The group's picture sits in the middle of the disc of the saved card, in
// every theme, and the code still reads; a picture that does not load or
// decode leaves the name's character.
TEST(GroupQrCard, TheGroupsPictureIsDrawnOnTheCard) {
    const QString link = QStringLiteral("https://corvena.test/darkroom");
    const QColor green(0x1e, 0x8c, 0x4a);
    // The disc's middle at three times the card's size.
    const QPoint middle(int(kQrCardSize.width() / 2 * GroupQrState::kScale), int(60 * GroupQrState::kScale));
    QStringList requested;
    for (int theme = 0; theme < int(kQrCardThemes.size()); ++theme) {
        GroupQrState state(QStringLiteral("胶片冲洗小组"), link, {});
        state.setTheme(theme);
        testing::waitForTask(state.loadAvatar(
            [&](QString url) {
                requested << url;
                // Wider than high, so the picture does not have the shape of the disc it fills.
                return answer(png(QSize(90, 60), green));
            },
            QStringLiteral("/v1/media/images/a/content")));
        ASSERT_FALSE(state.avatar().isNull());
        const QImage card = QImage::fromData(state.renderPng(), "PNG");
        EXPECT_EQ(card.pixelColor(middle), green) << kQrCardThemes[std::size_t(theme)].name;
        EXPECT_EQ(decode(card), std::optional<std::string>(link.toStdString()));
    }
    // One fetch per state, with the address handed on unchanged.
    EXPECT_EQ(requested.size(), int(kQrCardThemes.size()));
    EXPECT_EQ(requested.first(), QStringLiteral("/v1/media/images/a/content"));

    GroupQrState plain(QStringLiteral("胶片冲洗小组"), link, {});
    // The reference pixel comes from a state that never loaded a picture. It keeps the initial
    // theme, as do the failing states below, so the colours can be compared.
    const QColor letterOnly = QImage::fromData(plain.renderPng(), "PNG").pixelColor(middle);
    const std::vector<std::pair<const char*, GroupQrState::AvatarFetch>> failing = {
        {"refused", [](QString) { return refuse(); }},
        {"not a picture", [](QString) { return answer(QByteArrayLiteral("<html>")); }},
    };
    for (const auto& [what, fetch] : failing) {
        GroupQrState state(QStringLiteral("胶片冲洗小组"), link, {});
        // A fetch that throws and bytes that do not decode must end alike: no avatar, and the same
        // pixel as on the plain card.
        testing::waitForTask(state.loadAvatar(fetch, QStringLiteral("/v1/media/images/a/content")));
        EXPECT_TRUE(state.avatar().isNull()) << what;
        EXPECT_EQ(QImage::fromData(state.renderPng(), "PNG").pixelColor(middle), letterOnly) << what;
    }
}

}  // namespace
}  // namespace corvena::ui
