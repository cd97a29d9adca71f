import QtQuick
import Corvena.Ui

// The ring of the listed cache by category; one full outline ring when empty.
// Repaints only when the arcs or the theme change.
Canvas {
    id: donut
    // {category, start, sweep} in radians.
    property var arcs: []
    required property StorageOverviewState state
    readonly property real stroke: 26

    onArcsChanged: requestPaint()
    Connections {
        target: Theme
        function onChanged() { donut.requestPaint() }
    }

    onPaint: {
        const context = getContext("2d")
        context.reset()
        const radius = (Math.min(width, height) - 36 - stroke) / 2
        context.lineWidth = stroke
        context.lineCap = "butt"
        if (arcs.length === 0) {
            context.strokeStyle = Theme.outlineVariant
            context.beginPath()
            context.arc(width / 2, height / 2, radius, 0, 2 * Math.PI, false)
            context.stroke()
            return
        }
        for (let i = 0; i < arcs.length; ++i) {
            const arc = arcs[i]
            context.strokeStyle = arc.category === 0 ? Theme.brand : state.categoryColour(arc.category)
            context.beginPath()
            context.arc(width / 2, height / 2, radius, arc.start, arc.start + arc.sweep, false)
            context.stroke()
        }
    }
}
