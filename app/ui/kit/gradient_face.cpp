/*
 * Fills a rounded box with a two-colour diagonal gradient. A setter that changes a value emits the
 * shared signal, and the item's own connection to that signal schedules the repaint.
 */
#include "ui/kit/gradient_face.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace corvena::ui {

GradientFace::GradientFace(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    // The setters do not call update themselves; without this connection a new colour or radius
    // would not be redrawn.
    connect(this, &GradientFace::appearanceChanged, this, [this] { update(); });
}

void GradientFace::setStartColor(const QColor& colour) {
    if (_start != colour) {
        _start = colour;
        emit appearanceChanged();
    }
}

void GradientFace::setEndColor(const QColor& colour) {
    if (_end != colour) {
        _end = colour;
        emit appearanceChanged();
    }
}

void GradientFace::setRadius(qreal radius) {
    if (_radius != radius) {
        _radius = radius;
        emit appearanceChanged();
    }
}

void GradientFace::paint(QPainter* painter) {
    const QRectF box(0, 0, width(), height());
    // Running corner to corner, the gradient follows the item's current size at each paint.
    QLinearGradient gradient(box.topLeft(), box.bottomRight());
    gradient.setColorAt(0, _start);
    gradient.setColorAt(1, _end);
    QPainterPath path;
    path.addRoundedRect(box, _radius, _radius);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(path, gradient);
}

}  // namespace corvena::ui
