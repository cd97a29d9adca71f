import QtQuick

// The thin outline of a bubble whose corners differ. Only the few bubbles
// that are outlined carry one.
Canvas {
    id: outline
    property real topLeft: 17
    property real topRight: 17
    property real bottomLeft: 17
    property real bottomRight: 17
    property color colour
    property real lineWidth: 1

    onColourChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const i = lineWidth / 2
        const w = width - i
        const h = height - i
        ctx.strokeStyle = colour
        ctx.lineWidth = lineWidth
        ctx.beginPath()
        ctx.moveTo(topLeft, i)
        ctx.lineTo(w - topRight, i)
        ctx.arcTo(w, i, w, topRight, topRight - i)
        ctx.lineTo(w, h - bottomRight)
        ctx.arcTo(w, h, w - bottomRight, h, bottomRight - i)
        ctx.lineTo(bottomLeft, h)
        ctx.arcTo(i, h, i, h - bottomLeft, bottomLeft - i)
        ctx.lineTo(i, topLeft)
        ctx.arcTo(i, i, topLeft, i, topLeft - i)
        ctx.closePath()
        ctx.stroke()
    }
}
