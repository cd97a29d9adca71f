/*
 * Paints an image scaled to cover the item and clipped to the ellipse within its bounds, which is
 * a circle when the item is square.
 */
#include "ui/kit/round_image.h"

#include <QPainter>
#include <QPainterPath>

namespace corvena::ui {

RoundImage::RoundImage(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void RoundImage::setImage(const QImage& image) {
    _image = image;
    emit imageChanged();
    update();
}

void RoundImage::paint(QPainter* painter) {
    if (_image.isNull()) {
        return;
    }
    painter->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF bounds = boundingRect();
    QPainterPath circle;
    circle.addEllipse(bounds);
    painter->setClipPath(circle);
    // Cover: the shorter side fills the circle.
    const QSizeF shown = QSizeF(_image.size()).scaled(bounds.size(), Qt::KeepAspectRatioByExpanding);
    // The overflow is split evenly, so the offset can be negative: a 200 by 100 image in a 50 by
    // 50 item becomes 100 by 50, drawn from x = -25.
    const QRectF target((bounds.width() - shown.width()) / 2, (bounds.height() - shown.height()) / 2,
                        shown.width(), shown.height());
    painter->drawImage(target, _image);
}

}  // namespace corvena::ui
