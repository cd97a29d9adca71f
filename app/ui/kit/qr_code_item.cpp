/*
 * Turns a text into a square grid of modules with libqrencode and paints it. Setting the text
 * encodes it at once and keeps the grid, so a repaint only draws. Painting goes in layers: the
 * white ground, the dark modules, then the optional white tile with its picture, which hides the
 * modules beneath it. An empty grid, from no text or a failed encoding, leaves just the ground.
 */
#include "ui/kit/qr_code_item.h"

#include <qrencode.h>

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <memory>

namespace corvena::ui {

namespace {

// Printed codes are black on white whatever the theme: scanners expect dark
// modules on a light ground.
constexpr QRgb kDark = 0xff000000;
constexpr QRgb kLight = 0xffffffff;

// The code is allocated by the library, so it must go back through the library's own free
// function.
struct QrCodeFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

QrMatrix QrMatrix::encode(const QString& text) {
    QrMatrix matrix;
    if (text.isEmpty()) {
        return matrix;
    }
    const QByteArray bytes = text.toUtf8();
    // Version 0 lets the library pick the smallest size that holds the text at level H.
    const std::unique_ptr<QRcode, QrCodeFree> code(
        QRcode_encodeString8bit(bytes.constData(), 0, QR_ECLEVEL_H));
    if (!code) {
        return matrix;
    }
    matrix._width = code->width;
    matrix._dark.resize(static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width));
    for (std::size_t i = 0; i < matrix._dark.size(); ++i) {
        // Only the lowest bit of each byte tells dark from light; the library uses the others to
        // mark the module's role.
        matrix._dark[i] = (code->data[i] & 1) != 0;
    }
    return matrix;
}

QrCodeItem::QrCodeItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(false);
    setSmooth(false);
    setMipmap(false);
    setFillColor(Qt::transparent);
}

void QrCodeItem::setText(const QString& text) {
    if (text == _text) {
        return;
    }
    _text = text;
    // The grid must be new before the signal goes out, because `valid` is read from it and shares
    // that signal.
    _matrix = QrMatrix::encode(text);
    emit textChanged();
    update();
}

void QrCodeItem::setQuietZone(int modules) {
    modules = std::max(0, modules);
    if (modules == _quietZone) {
        return;
    }
    _quietZone = modules;
    emit quietZoneChanged();
    update();
}

void QrCodeItem::setCenterImage(const QImage& image) {
    _centerImage = image;
    emit centerImageChanged();
    update();
}

void QrCodeItem::setRadius(qreal radius) {
    if (qFuzzyCompare(radius, _radius)) {
        return;
    }
    _radius = radius;
    emit radiusChanged();
    update();
}

void QrCodeItem::paint(QPainter* painter) {
    paintCode(*painter, boundingRect(), _matrix, _quietZone, _centerImage, _radius);
}

void QrCodeItem::paintCode(QPainter& painter, const QRectF& bounds, const QrMatrix& matrix, int quietZone,
                           const QImage& centerImage, qreal radius) {
    painter.save();
    if (radius > 0) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath ground;
        ground.addRoundedRect(bounds, radius, radius);
        painter.fillPath(ground, QColor::fromRgba(kLight));
    } else {
        painter.fillRect(bounds, QColor::fromRgba(kLight));
    }
    // The modules stay on whole pixels, without blending at their edges.
    painter.setRenderHint(QPainter::Antialiasing, false);
    const int span = matrix.width() + 2 * quietZone;
    const int side = static_cast<int>(std::floor(std::min(bounds.width(), bounds.height())));
    // Rounding down keeps modules whole: width 25 with a quiet zone of 4 spans 33 modules, so 200
    // pixels give 6 each and a code 150 wide, starting at 25. The empty case comes first, since a
    // zero quiet zone would then make the span 0.
    const int module = matrix.isEmpty() ? 0 : side / span;
    if (module < 1) {
        painter.restore();
        return;
    }
    const int codeSide = module * matrix.width();
    const int left = static_cast<int>(std::round(bounds.x() + (bounds.width() - codeSide) / 2));
    const int top = static_cast<int>(std::round(bounds.y() + (bounds.height() - codeSide) / 2));
    const QColor dark = QColor::fromRgba(kDark);
    // One rectangle per run of dark modules in a row.
    for (int y = 0; y < matrix.width(); ++y) {
        int x = 0;
        while (x < matrix.width()) {
            if (!matrix.dark(x, y)) {
                ++x;
                continue;
            }
            const int start = x;
            // Dark modules in columns 0 to 6 at 6 pixels each become one rectangle 42 pixels wide.
            while (x < matrix.width() && matrix.dark(x, y)) {
                ++x;
            }
            painter.fillRect(left + start * module, top + y * module, (x - start) * module, module, dark);
        }
    }
    if (!centerImage.isNull()) {
        // A white tile a module wider than the picture on each side, on whole modules.
        const int tileModules = std::max(3, static_cast<int>(matrix.width() * kCenterShare) | 1);
        const int tileSide = tileModules * module;
        const QRect tile(left + (codeSide - tileSide) / 2, top + (codeSide - tileSide) / 2, tileSide,
                         tileSide);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        QPainterPath rounded;
        rounded.addRoundedRect(tile, module, module);
        painter.fillPath(rounded, QColor::fromRgba(kLight));
        const QRect inner = tile.adjusted(module, module, -module, -module);
        // Fits the whole picture inside the tile's margin: 36 by 18 in an 18-pixel square becomes
        // 18 by 9, centred below.
        const QSize shown = centerImage.size().scaled(inner.size(), Qt::KeepAspectRatio);
        painter.drawImage(
            QRect(inner.x() + (inner.width() - shown.width()) / 2,
                  inner.y() + (inner.height() - shown.height()) / 2, shown.width(), shown.height()),
            centerImage);
    }
    painter.restore();
}

}  // namespace corvena::ui
