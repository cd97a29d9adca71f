/*
 * Paints two overlays of the video editor with QPainter: the mask that shows what a frame ratio
 * keeps, and the shade over the timeline strip. The setters store a value, emit changed and call
 * update, because a painted item is redrawn on request; an unchanged value does neither. Both
 * paint methods work from the current item size, so nothing has to be recalculated on resize.
 */
#include "ui/media/video_editor_painters.h"

#include <QPainter>
#include <QPainterPath>

namespace corvena::ui {

namespace {
const QColor kBrand(0x4F, 0x8C, 0xFF);
}

VideoCropMask::VideoCropMask(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

QRectF VideoCropMask::keptRect(QSizeF size, double frameRatio, double chosenRatio) {
    const double w = size.width();
    const double h = size.height();
    // The box is expected to have the frame ratio itself, or the result may stick out of it. In a
    // 160 by 90 box a chosen ratio of 2 gives 160 by 80, and a ratio of 1 gives 90 by 90, centred
    // with 35 free on each side.
    QRectF kept =
        chosenRatio >= frameRatio ? QRectF(0, 0, w, w / chosenRatio) : QRectF(0, 0, chosenRatio * h, h);
    kept.moveCenter(QPointF(w / 2, h / 2));
    return kept;
}

void VideoCropMask::setFrameRatio(double ratio) {
    if (ratio != _frameRatio && ratio > 0) {
        _frameRatio = ratio;
        emit changed();
        update();
    }
}

void VideoCropMask::setChosenRatio(double ratio) {
    // Zero, negative and NaN ratios are ignored, since keptRect divides by the chosen ratio.
    if (ratio != _chosenRatio && ratio > 0) {
        _chosenRatio = ratio;
        emit changed();
        update();
    }
}

void VideoCropMask::paint(QPainter* painter) {
    const QRectF box(0, 0, width(), height());
    const QRectF kept = keptRect(box.size(), _frameRatio, _chosenRatio);
    QPainterPath outside;
    // With the odd-even rule the area inside both rectangles is not filled, which leaves the kept
    // part clear.
    outside.setFillRule(Qt::OddEvenFill);
    outside.addRect(box);
    outside.addRect(kept);
    painter->fillPath(outside, QColor(0, 0, 0, 153));
    painter->setPen(QPen(QColor(255, 255, 255, 230), 1.5));
    painter->drawRect(kept);
    painter->setPen(QPen(QColor(255, 255, 255, 71), 0.8));
    for (const double third : {1.0 / 3.0, 2.0 / 3.0}) {
        painter->drawLine(QPointF(kept.left() + kept.width() * third, kept.top()),
                          QPointF(kept.left() + kept.width() * third, kept.bottom()));
        painter->drawLine(QPointF(kept.left(), kept.top() + kept.height() * third),
                          QPointF(kept.right(), kept.top() + kept.height() * third));
    }
}

VideoRangeShade::VideoRangeShade(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void VideoRangeShade::set(double& field, double value) {
    if (field != value) {
        field = value;
        emit changed();
        update();
    }
}

void VideoRangeShade::setStart(double value) {
    set(_start, value);
}

void VideoRangeShade::setEnd(double value) {
    set(_end, value);
}

void VideoRangeShade::setPlayhead(double value) {
    set(_playhead, value);
}

void VideoRangeShade::setCoverMode(bool value) {
    if (value != _coverMode) {
        _coverMode = value;
        emit changed();
        update();
    }
}

void VideoRangeShade::paint(QPainter* painter) {
    const double w = width();
    const double h = height();
    const QColor shade(0, 0, 0, 158);
    // start, end and playhead are fractions of the width: at 400 wide, 0.25 and 0.75 shade 0 to
    // 100 and 300 to 400.
    painter->fillRect(QRectF(0, 0, _start * w, h), shade);
    painter->fillRect(QRectF(_end * w, 0, w - _end * w, h), shade);
    if (!_coverMode) {
        painter->setPen(QPen(kBrand, 3));
        painter->setBrush(Qt::NoBrush);
        // A pen is centred on its path, so the rectangle shrinks by half the pen width of 3 to
        // keep the outline from being cut off at the item's edge.
        painter->drawRoundedRect(QRectF(_start * w, 0, (_end - _start) * w, h).adjusted(1.5, 1.5, -1.5, -1.5),
                                 8, 8);
        painter->fillRect(QRectF(_playhead * w - 1, 0, 2, h), Qt::white);
        return;
    }
    painter->setPen(QPen(Qt::white, 2.5));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(QRectF(_playhead * w - 15, 0, 30, h).adjusted(1.25, 1.25, -1.25, -1.25), 6, 6);
}

}  // namespace corvena::ui
