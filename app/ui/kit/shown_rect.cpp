/*
 * Walks from the item up to the root, cutting its scene rectangle by each clipping ancestor and
 * multiplying opacities on the way.
 */
#include "ui/kit/shown_rect.h"

#include <QQuickItem>
#include <QQuickWindow>

namespace corvena::ui {

QRectF shownRect(const QQuickItem* item) {
    const QQuickWindow* window = item != nullptr ? item->window() : nullptr;
    if (window == nullptr || !item->isVisible()) {
        return {};
    }
    QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    qreal opacity = 1.0;
    for (const QQuickItem* at = item; at != nullptr; at = at->parentItem()) {
        opacity *= at->opacity();
        if (at != item && at->clip()) {
            rect &= at->mapRectToScene(QRectF(0, 0, at->width(), at->height()));
        }
    }
    // Opacities multiply: 0.1 inside a parent at 0.05 gives 0.005, which counts as hidden.
    if (opacity < 0.01) {
        return {};
    }
    return rect & QRectF(0, 0, window->width(), window->height());
}

}  // namespace corvena::ui
