/*
 * Works out a panel's rectangle inside its layer. place first limits the size to what the margins
 * leave free, then position picks the corner from that final size, so height must be settled
 * before the choice between below and above the tap.
 */
#include "ui/kit/floating_panel_layout.h"

#include <algorithm>

namespace corvena::ui {

QMarginsF FloatingPanelLayout::margins(const QMarginsF& safeArea, qreal keyboardInset) {
    return QMarginsF(kMargin + safeArea.left(), kMargin + safeArea.top(), kMargin + safeArea.right(),
                     kMargin + std::max(keyboardInset, safeArea.bottom()));
}

qreal FloatingPanelLayout::panelWidth(const QSizeF& layer) const {
    return std::min(width, std::max<qreal>(0, layer.width() - margin.left() - margin.right()));
}

qreal FloatingPanelLayout::maxHeight(const QSizeF& layer) const {
    return std::max<qreal>(0, layer.height() - margin.top() - margin.bottom());
}

QPointF FloatingPanelLayout::position(const QSizeF& layer, const QSizeF& panel) const {
    const QPointF point = anchor.value_or(QPointF(layer.width() / 2, layer.height() / 2));
    // The max keeps the upper bound from falling under the lower one, which clamp requires; a
    // panel too wide for the space sits at the left margin.
    const qreal maxLeft = std::max(margin.left(), layer.width() - margin.right() - panel.width());
    const qreal x = std::clamp(point.x() - panel.width() / 2, margin.left(), maxLeft);

    const qreal maxTop = std::max(margin.top(), layer.height() - margin.bottom() - panel.height());
    qreal y = 0;
    if (!anchor) {
        // Layer 600 high, margins 14, panel 200: maxTop is 386. A tap at 300 puts the top at 312;
        // one at 500 would need 512, so it goes above, at 288.
        y = (layer.height() - panel.height()) / 2;
    } else if (point.y() + kAnchorGap <= maxTop) {
        y = point.y() + kAnchorGap;
    } else {
        y = std::max(point.y() - panel.height() - kAnchorGap, margin.top());
    }
    return {x, std::clamp(y, margin.top(), maxTop)};
}

QRectF FloatingPanelLayout::place(const QSizeF& layer, qreal contentHeight) const {
    const QSizeF panel(panelWidth(layer), std::clamp<qreal>(contentHeight, 0, maxHeight(layer)));
    return {position(layer, panel), panel};
}

}  // namespace corvena::ui
