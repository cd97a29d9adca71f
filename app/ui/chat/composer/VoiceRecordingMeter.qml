import QtQuick
import Corvena.Ui

// The moving bars of a recording: up to 51 bars 7 px apart, a sine envelope
// with a wobble that runs once every 1.5 s (still at 0.25 with reduced motion).
Canvas {
    id: meter
    objectName: "voice-recording-waveform"
    property bool cancelling: false
    property bool running: false
    property real phase: 0.25
    implicitHeight: 34
    Accessible.name: cancelling ? "松开取消录音" : "正在录音"

    NumberAnimation on phase {
        running: meter.running && !Theme.reducedMotion
        from: 0
        to: 1
        duration: 1500
        loops: Animation.Infinite
    }
    onPhaseChanged: requestPaint()
    onCancellingChanged: requestPaint()
    onWidthChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const n = Math.max(1, Math.min(51, Math.floor(width / 7)))
        const left = (width - 7 * (n - 1)) / 2
        const colour = meter.cancelling ? Theme.error : Theme.brand
        ctx.lineWidth = 3
        ctx.lineCap = "round"
        for (let i = 0; i < n; ++i) {
            const e = Math.sin((i + 1) * Math.PI / (n + 1))
            const w = Math.sin(0.65 * i + 2 * Math.PI * meter.phase)
            const h = ((w + 1) / 2 * 10 + 3) * e + 2
            ctx.strokeStyle = Qt.rgba(colour.r, colour.g, colour.b, 0.35 + 0.65 * e)
            ctx.beginPath()
            ctx.moveTo(left + 7 * i, height / 2 - h)
            ctx.lineTo(left + 7 * i, height / 2 + h)
            ctx.stroke()
        }
    }
}
