/*
 * Paints a picture scaled into the item's box with rounded corners. The setters store a value,
 * signal and ask for a repaint only when it differs from the held one. On repaint, placement works
 * out the scaled rectangle, and the picture is drawn into it under a clip.
 */
#include "ui/kit/fitted_image.h"

#include <QPainter>
#include <QPainterPath>

namespace corvena::ui {

FittedImage::FittedImage(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void FittedImage::setImage(const QImage& image) {
    // Compares the data's key, not pixels: a copy sharing the data is skipped, while the same
    // picture decoded again repaints.
    if (image.cacheKey() == _image.cacheKey()) {
        return;
    }
    _image = image;
    emit imageChanged();
    update();
}

void FittedImage::setFit(Fit fit) {
    if (fit != _fit) {
        _fit = fit;
        emit fitChanged();
        update();
    }
}

void FittedImage::setRadius(qreal radius) {
    if (!qFuzzyCompare(radius, _radius)) {
        _radius = radius;
        emit radiusChanged();
        update();
    }
}

QRectF FittedImage::placement(QSizeF picture, const QRectF& bounds, Fit fit) {
    if (picture.isEmpty()) {
        return {};
    }
    // A 200 by 100 picture in a 100 by 100 box at the origin: Cover gives 200 by 100 at x -50,
    // Contain 100 by 50 at y 25.
    const QSizeF shown = picture.scaled(
        bounds.size(), fit == Fit::Cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    return QRectF(bounds.x() + (bounds.width() - shown.width()) / 2,
                  bounds.y() + (bounds.height() - shown.height()) / 2, shown.width(), shown.height());
}

void FittedImage::paint(QPainter* painter) {
    if (_image.isNull()) {
        return;
    }
    painter->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF bounds = boundingRect();
    const QRectF target = placement(_image.size(), bounds, _fit);
    // Contain rounds the picture's own corners, cover those of the box.
    QPainterPath clip;
    clip.addRoundedRect(target & bounds, _radius, _radius);
    painter->setClipPath(clip);
    painter->drawImage(target, _image);
}

}  // namespace corvena::ui
