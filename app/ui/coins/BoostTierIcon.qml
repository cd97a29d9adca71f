import QtQuick

// The tier's mark: two sparkles for the super boost, two upward chevrons for
// every other tier, drawn in one colour.
Canvas {
    id: icon
    property bool superTier: false
    property color color: "black"
    property real size: 12
    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    antialiasing: true
    Accessible.ignored: true
    onSuperTierChanged: requestPaint()
    onColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const w = width
        const h = height
        if (w <= 0 || h <= 0)
            return
        ctx.fillStyle = icon.color
        ctx.strokeStyle = icon.color
        if (icon.superTier) {
            const star = (cx, cy, r) => {
                ctx.beginPath()
                ctx.moveTo(cx, cy - r)
                ctx.quadraticCurveTo(cx, cy, cx + r, cy)
                ctx.quadraticCurveTo(cx, cy, cx, cy + r)
                ctx.quadraticCurveTo(cx, cy, cx - r, cy)
                ctx.quadraticCurveTo(cx, cy, cx, cy - r)
                ctx.closePath()
                ctx.fill()
            }
            star(0.45 * w, 0.54 * h, 0.39 * w)
            star(0.80 * w, 0.23 * h, 0.14 * w)
        } else {
            ctx.lineWidth = Math.max(0.13 * w, 1.35)
            ctx.lineCap = "round"
            ctx.lineJoin = "round"
            ctx.beginPath()
            ctx.moveTo(0.22 * w, 0.46 * h)
            ctx.lineTo(0.5 * w, 0.2 * h)
            ctx.lineTo(0.78 * w, 0.46 * h)
            ctx.moveTo(0.26 * w, 0.76 * h)
            ctx.lineTo(0.5 * w, 0.53 * h)
            ctx.lineTo(0.74 * w, 0.76 * h)
            ctx.stroke()
        }
    }
}
