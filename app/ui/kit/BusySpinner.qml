import QtQuick
import Corvena.Ui

// The app's circular progress indicator: a brand-coloured arc that turns.
// Drawn once; only the rotation animates, and it stands still while
// animations are off. With a `progress` from 0 to 1 it stands still and
// fills that part of the circle from the top instead.
Item {
    id: spinner
    property bool running: visible && !determinate
    property real thickness: 3.5
    property color colour: Theme.brand
    property real progress: -1
    readonly property bool determinate: progress >= 0 && progress <= 1
    // A ring that shows progress starts at the top.
    onDeterminateChanged: if (determinate) arc.rotation = 0
    implicitWidth: 36
    implicitHeight: 36

    Canvas {
        id: arc
        anchors.fill: parent
        property color colour: spinner.colour
        property real progress: spinner.progress
        onColourChanged: requestPaint()
        onProgressChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.lineWidth = spinner.thickness
            ctx.lineCap = "round"
            const r = Math.min(width, height) / 2 - spinner.thickness
            if (spinner.determinate) {
                // The track, then the part done.
                ctx.strokeStyle = Qt.rgba(colour.r, colour.g, colour.b, 0.25)
                ctx.beginPath()
                ctx.arc(width / 2, height / 2, r, 0, Math.PI * 2)
                ctx.stroke()
                ctx.strokeStyle = colour
                ctx.beginPath()
                ctx.arc(width / 2, height / 2, r, -Math.PI / 2, -Math.PI / 2 + Math.PI * 2 * spinner.progress)
                ctx.stroke()
                return
            }
            ctx.strokeStyle = colour
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, r, 0, Math.PI * 1.5)
            ctx.stroke()
        }

        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: Theme.motion(900)
            loops: Animation.Infinite
            running: spinner.running && !Theme.reducedMotion
        }
    }
}
