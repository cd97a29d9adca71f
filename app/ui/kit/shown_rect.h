#pragma once

#include <QRectF>

class QQuickItem;

namespace corvena::ui {

// The part of `item` a user sees, in window coordinates: inside the window and every
// clipping ancestor, empty when the item or an ancestor is hidden or faded out.
QRectF shownRect(const QQuickItem* item);

}  // namespace corvena::ui
