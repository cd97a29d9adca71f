import QtQuick
import Corvena.Ui

// The app's circular progress indicator: a brand-coloured arc that turns.
// Drawn once; only the rotation animates, and it stands still while
// animations are off.
Item {
    id: spinner
    property bool running: visible
    property real thickness: 3.5
    property color colour: Theme.brand
    implicitWidth: 36
    implicitHeight: 36

    Canvas {
        id: arc
        anchors.fill: parent
        property color colour: spinner.colour
        onColourChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.lineWidth = spinner.thickness
            ctx.lineCap = "round"
            ctx.strokeStyle = colour
            ctx.beginPath()
            const r = Math.min(width, height) / 2 - spinner.thickness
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
