// The personal contact card: rendered at three times its size in every
// theme and read back by a decoder as the profile link, its seeded doodles,
// its widths, and saving it to the file the save dialog chose.
#include "ui/me/contact_card.h"

#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include "core/repository/local/local_social_repository.h"
#include "support/store_backed_server.h"
#include "ui/kit/app_notice.h"
#include "ui/me/contact_card_state.h"

namespace corvena::ui {
namespace {

// Reads a QR code out of the picture and returns its text, or nullopt when no valid code is found.
// An unreadable card therefore fails a comparison and does not throw.
std::optional<std::string> decode(const QImage& image) {
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    // The view borrows the pixels, so grey must outlive the read. The row stride is passed because
    // QImage pads rows to four bytes: a 961 pixel wide grey row takes 964.
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                static_cast<int>(grey.bytesPerLine()));
    const ZXing::Result result =
        ZXing::ReadBarcode(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
    if (!result.isValid()) {
        return std::nullopt;
    }
    return QString::fromStdWString(result.text()).toStdString();
}

const links::LinkOrigins kOrigins{u"https://corvena.test"_qs, {}};

class ContactCardTest : public apitest::StoreBackedAccountsTest<> {
protected:
    AppNotice notices;
};

TEST(ContactCardDrawing, EveryThemeDecodesBackToTheProfileLink) {
    for (int theme = 0; theme < int(kContactCardThemes.size()); ++theme) {
        ContactCardContent content;
        content.handle = u"lin_xiao"_qs;
        content.name = u"林晓"_qs;
        content.link = u"https://corvena.test/lin_xiao"_qs;
        content.brandIcon = QImage(u":/qt/qml/Corvena/Ui/assets/brand/corvena-icon.png"_qs);
        // A null icon would still let a card be drawn, without the brand picture over which the
        // code has to stay readable.
        ASSERT_FALSE(content.brandIcon.isNull());
        const QImage image = renderContactCard(content, theme, kContactCardExportScale);
        // The card measures 320 by 444 units, so three times that is 960 by 1332.
        EXPECT_EQ(image.size(), QSize(960, 1332));
        EXPECT_EQ(decode(image), std::optional<std::string>("https://corvena.test/lin_xiao"))
            << kContactCardThemes[std::size_t(theme)].name;
    }
}

TEST(ContactCardDrawing, EachThemeDrawsItsOwnDoodlesEveryTime) {
    for (int theme = 0; theme < int(kContactCardThemes.size()); ++theme) {
        const auto doodles = contactCardDoodles(theme);
        ASSERT_EQ(doodles.size(), 26U);
        // Drawing the list twice must give equal doodles, otherwise the saved picture could differ
        // from the card on screen. The next line compares with the following theme, the modulo
        // taking the last one back to theme 0.
        EXPECT_EQ(doodles, contactCardDoodles(theme));
        EXPECT_NE(doodles, contactCardDoodles((theme + 1) % int(kContactCardThemes.size())));
        for (const CardDoodle& doodle : doodles) {
            // Radii lie in the half-open range from 6 up to, but not including, 22.
            EXPECT_GE(doodle.r, 6);
            EXPECT_LT(doodle.r, 22);
            EXPECT_TRUE(doodle.kind >= 0 && doodle.kind <= 3);
        }
    }
}

TEST(ContactCardDrawing, TheShownWidthIsCappedAndUnboundedCountsAs320) {
    // Zero and infinity both mean that no usable width is known yet, and both fall back to 320.
    // Otherwise the width is taken as it is up to 416.
    EXPECT_DOUBLE_EQ(ContactCardState::displayWidth(0), 320);
    EXPECT_DOUBLE_EQ(ContactCardState::displayWidth(std::numeric_limits<qreal>::infinity()), 320);
    EXPECT_DOUBLE_EQ(ContactCardState::displayWidth(360), 360);
    EXPECT_DOUBLE_EQ(ContactCardState::displayWidth(1000), 416);
    // The height follows from the 320 by 444 shape: 416 * 444 / 320 = 577.2.
    EXPECT_DOUBLE_EQ(ContactCardState::displayWidth(1000) * 444 / 320, 577.2);
}

TEST_F(ContactCardTest, TheSavedPictureHoldsTheAccountsLinkAndACancelledDialogIsNothing) {
    repository::local::LocalSocialRepository local(*alice.preferences);
    // Checked only when the local repository has no handle; without one there is no link to draw
    // and the card is unavailable.
    if (!local.accountHandle()) {
        EXPECT_FALSE(ContactCardState(&local, kOrigins, &notices).available());
    }
    ContactCardState card(&signIn(alice), kOrigins, &notices);
    ASSERT_TRUE(card.available());
    const std::string link = card.link().toStdString();
    EXPECT_EQ(link, "https://corvena.test/alice");
    // An empty URL stands for the cancelled dialog. It must leave no notice, neither success nor
    // failure.
    card.saveTo(QUrl());
    EXPECT_EQ(notices.text(), QString());
    card.setTheme(4);
    const QString path = folder.filePath(u"Corvena-card.png"_qs);
    card.saveTo(QUrl::fromLocalFile(path));
    // Read straight after the call with no wait, so saveTo has to finish the file and its notice
    // before it returns.
    EXPECT_EQ(notices.text(), QString::fromUtf8(ContactCardState::kSaved));
    EXPECT_FALSE(card.saving());
    const QImage saved(path);
    EXPECT_EQ(saved.size(), QSize(960, 1332));
    EXPECT_EQ(decode(saved), std::optional<std::string>(link));
    EXPECT_EQ(card.theme(), 4);
    // A folder that cannot take the file.
    card.saveTo(QUrl::fromLocalFile(folder.filePath(u"missing/card.png"_qs)));
    // The parent folder does not exist. The failure text replaces the earlier success in the same
    // notice object.
    EXPECT_EQ(notices.text(), QString::fromUtf8(ContactCardState::kSaveFailed));
}

}  // namespace
}  // namespace corvena::ui
