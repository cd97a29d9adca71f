// The group QR card rendered at three times its size in every theme and read
// back by a decoder, and saving it to a file.
#include "ui/groups/group_qr_card.h"

#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include "ui/groups/group_qr_state.h"

namespace corvena::ui {
namespace {

std::optional<std::string> decode(const QImage& image) {
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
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
    const QString links[] = {
        QStringLiteral("https://corvena.test/darkroom"),
        QStringLiteral("https://corvena.test/group/6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b")};
    for (const QString& link : links) {
        for (int theme = 0; theme < int(kQrCardThemes.size()); ++theme) {
            GroupQrState state(QStringLiteral("胶片冲洗小组"), link, {});
            state.setTheme(theme);
            const QImage image = QImage::fromData(state.renderPng(), "PNG");
            ASSERT_FALSE(image.isNull());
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
    state.saveTo(QUrl::fromLocalFile(path));
    EXPECT_EQ(notices, QStringList{QString::fromUtf8(GroupQrState::kSaved)});
    const QImage saved(path);
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), QSize(1050, int(std::ceil(kQrCardSize.height() * 3))));
    EXPECT_FALSE(state.saving());

    state.saveTo(QUrl::fromLocalFile(folder.filePath(QStringLiteral("missing/dir/card.png"))));
    EXPECT_EQ(notices.last(), QString::fromUtf8(GroupQrState::kSaveFailed));
    EXPECT_EQ(state.theme(), 3);
}

}  // namespace
}  // namespace corvena::ui
