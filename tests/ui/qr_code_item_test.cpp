/*
 * Paints a QR code item into an image in memory and reads that image back with ZXing, so the code
 * is judged by an independent reader and not by the item's own matrix. The cases also measure the
 * white margin and check that a code without a picture is pure black and white. Text that gives no
 * code must still leave a white ground. The define has to stand before the ZXing header, because
 * it makes the decoded text a UTF-8 std::string, which the comparisons rely on.
 */
#define ZX_USE_UTF8
#include "ui/kit/qr_code_item.h"

#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace corvena::ui {
namespace {

// What the item paints at `size`.
QImage painted(QrCodeItem& item, QSize size) {
    item.setSize(size);
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);  // anything left unpainted shows
    QPainter painter(&image);
    item.paint(&painter);
    return image;
}

std::optional<ZXing::Result> decode(const QImage& image) {
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    // The view only points at the pixels, so the grey image has to outlive it. Qt pads each row to
    // a multiple of four bytes, so a 333-pixel row takes 336, and the stride must be passed along.
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                static_cast<int>(grey.bytesPerLine()));
    ZXing::Result result =
        ZXing::ReadBarcode(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
    if (!result.isValid()) {
        return std::nullopt;
    }
    return result;
}

// The widest band of white along the left edge, in pixels, at the middle row.
int leftMargin(const QImage& image) {
    // The middle row may start with white modules of the code itself, so the count can exceed the
    // quiet zone. That is why the caller checks for "at least". An unpainted red edge gives 0.
    const int y = image.height() / 2;
    int x = 0;
    while (x < image.width() && image.pixel(x, y) == qRgb(255, 255, 255)) {
        ++x;
    }
    return x;
}

// A disc on a transparent ground. Its smoothed edge blends colours, so the black-and-white check
// leaves out the case that uses it.
QImage centrePicture() {
    QImage picture(64, 64, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x62, 0x67, 0xB8));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(picture.rect());
    return picture;
}

TEST(QrCodeItemTest, WhatItPaintsReadsBackAsItsTextAtLevelH) {
    const QString link =
        u"corvena://qr-login?challenge=3f2b1c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d&token=Zm9vYmFyYmF6cXV4cXV1eHF1dXhxdXV4cXV1eHF1dXg"_qs;
    const struct {
        const char* name;
        QString text;
        QSize size;
        int quietZone;
        bool withPicture;
    } cases[] = {
        {"the sign-in link in its box", link, {250, 250}, 2, false},
        {"with a picture in the middle", link, {250, 250}, 2, true},
        {"small, standard quiet zone", link, {150, 150}, 4, false},
        {"an odd, wide box", link, {333, 281}, 4, false},
        {"text beyond ASCII", u"扫码登录 · Corvena ✓"_qs, {200, 200}, 4, false},
        {"a long text", QString(600, u'x'), {420, 420}, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QrCodeItem item;
        item.setText(c.text);
        item.setQuietZone(c.quietZone);
        if (c.withPicture) {
            item.setCenterImage(centrePicture());
        }
        ASSERT_TRUE(item.valid());
        const QImage image = painted(item, c.size);
        const auto result = decode(image);
        ASSERT_TRUE(result.has_value()) << "the painted code does not read";
        EXPECT_EQ(QString::fromStdString(result->text()), c.text);
        EXPECT_EQ(result->ecLevel(), "H");

        const QrMatrix matrix = QrMatrix::encode(c.text);
        // Modules are whole pixels, so the division rounds down. A matrix 57 modules wide with a
        // quiet zone of 2 in a 250-pixel box gives 250 / 61 = 4 pixels, and the margin must then
        // be at least 8.
        const int module = std::min(c.size.width(), c.size.height()) / (matrix.width() + 2 * c.quietZone);
        ASSERT_GE(module, 1);
        EXPECT_GE(leftMargin(image), c.quietZone * module) << "the quiet zone";
        if (!c.withPicture) {
            // Crisp: only black and white, no blended edges.
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb pixel = image.pixel(x, y);
                    ASSERT_TRUE(pixel == qRgb(0, 0, 0) || pixel == qRgb(255, 255, 255))
                        << "pixel " << x << "," << y << " is " << std::hex << pixel;
                }
            }
        }
    }
}

TEST(QrCodeItemTest, NoCodeForNoTextOrTooMuchOfIt) {
    // No QR version holds 4000 lower-case letters, so too much text ends like no text at all:
    // invalid, but still painted.
    for (const QString& text : {QString(), QString(4000, u'x')}) {
        QrCodeItem item;
        item.setText(text);
        EXPECT_FALSE(item.valid());
        const QImage image = painted(item, {120, 120});
        EXPECT_FALSE(decode(image).has_value());
        EXPECT_EQ(image.pixel(60, 60), qRgb(255, 255, 255)) << "a white ground all the same";
    }
}

}  // namespace
}  // namespace corvena::ui
