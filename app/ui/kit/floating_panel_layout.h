#pragma once

#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <optional>

namespace corvena::ui {

// Where a floating action panel goes inside its full-window layer.
struct FloatingPanelLayout {
    // The gap between a tap and the panel.
    static constexpr qreal kAnchorGap = 12;
    // The space kept free around the panel, before insets.
    static constexpr qreal kMargin = 14;

    // Where the user tapped, in the layer's coordinates; none centres the panel.
    std::optional<QPointF> anchor;
    // The width asked for.
    qreal width = 336;
    QMarginsF margin;

    // The margins for the panel: 14 px plus the safe-area insets, and at the
    // bottom 14 px plus the larger of the keyboard's and the safe area's inset.
    static QMarginsF margins(const QMarginsF& safeArea = {}, qreal keyboardInset = 0);

    // The panel's exact width: the asked one, narrowed to the space between
    // the side margins.
    qreal panelWidth(const QSizeF& layer) const;
    // The most height the panel may have; taller content scrolls inside it.
    qreal maxHeight(const QSizeF& layer) const;
    // The top left corner of a panel of `panel` size: below the anchor, or
    // above it when it does not fit below, inside the margins; centred
    // without an anchor.
    QPointF position(const QSizeF& layer, const QSizeF& panel) const;
    // The panel's rectangle for content of `contentHeight` at the panel's width.
    QRectF place(const QSizeF& layer, qreal contentHeight) const;

    bool operator==(const FloatingPanelLayout&) const = default;
};

}  // namespace corvena::ui
