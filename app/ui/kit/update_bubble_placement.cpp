/*
 * Works out where the bubble stands from the area, its own size, the insets, the keyboard and the
 * dragged place. The setters only store an input and emit changed; position computes the place
 * anew on each read.
 */
#include "ui/kit/update_bubble_placement.h"

#include <algorithm>

namespace corvena::ui {

UpdateBubblePlacement::UpdateBubblePlacement(QObject* parent) : QObject(parent) {}

QPointF UpdateBubblePlacement::place(QSizeF area, QSizeF bubble, QMarginsF insets, qreal keyboard,
                                     std::optional<QPointF> stored) {
    const qreal minLeft = insets.left() + kMargin;
    const qreal minTop = insets.top() + kMargin;
    // The outer max keeps the upper bound from falling below the lower one, which std::clamp
    // requires; in too small an area the bubble stays at minLeft. With width 400, bubble 190 and
    // no insets, minLeft is 12 and maxLeft 400 - 190 - 12 = 198.
    const qreal maxLeft = std::max(minLeft, area.width() - insets.right() - bubble.width() - kMargin);
    const qreal maxTop =
        std::max(minTop, area.height() - insets.bottom() - keyboard - bubble.height() - kMargin);
    const QPointF wanted = stored.value_or(QPointF(maxLeft, maxTop - kRaise));
    return {std::clamp(wanted.x(), minLeft, maxLeft), std::clamp(wanted.y(), minTop, maxTop)};
}

void UpdateBubblePlacement::setArea(QSizeF area) {
    if (area != _area) {
        _area = area;
        emit changed();
    }
}

void UpdateBubblePlacement::setBubble(QSizeF bubble) {
    // Not laid out yet: the default size stands in.
    const QSizeF size = bubble.isEmpty() ? kDefaultBubble : bubble;
    if (size != _bubble) {
        _bubble = size;
        emit changed();
    }
}

void UpdateBubblePlacement::setInsets(QMarginsF insets) {
    if (insets != _insets) {
        _insets = insets;
        emit changed();
    }
}

void UpdateBubblePlacement::setKeyboard(qreal keyboard) {
    if (keyboard != _keyboard) {
        _keyboard = keyboard;
        emit changed();
    }
}

QPointF UpdateBubblePlacement::position() const {
    return place(_area, _bubble, _insets, _keyboard, _stored);
}

void UpdateBubblePlacement::dragBy(qreal dx, qreal dy) {
    // The clamped place is stored, so movement past an edge does not add up and dragging back
    // moves the bubble at once.
    _stored = place(_area, _bubble, _insets, _keyboard, position() + QPointF(dx, dy));
    emit changed();
}

}  // namespace corvena::ui
