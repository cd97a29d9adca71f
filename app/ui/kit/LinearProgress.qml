import QtQuick
import Corvena.Ui

// A thin progress bar: a brand segment that slides across while `value` is
// unknown (negative), else filled to `value` (0 to 1). While animations are
// off the unknown segment stands in the middle.
Item {
    id: bar
    property bool running: visible
    property real value: -1
    readonly property bool determinate: value >= 0
    implicitHeight: 3
    clip: true

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Theme.withAlpha(Theme.brand, 0.18)
    }
    Rectangle {
        visible: bar.determinate
        width: bar.width * Math.min(1, Math.max(0, bar.value))
        height: parent.height
        radius: height / 2
        color: Theme.brand
        Behavior on width { NumberAnimation { duration: Theme.motion(200); easing.type: Easing.OutCubic } }
    }
    Rectangle {
        id: segment
        visible: !bar.determinate
        width: bar.width * 0.35
        height: parent.height
        radius: height / 2
        color: Theme.brand
        x: (bar.width - width) / 2
        NumberAnimation on x {
            from: -segment.width
            to: bar.width
            duration: Theme.motion(1100)
            loops: Animation.Infinite
            running: bar.running && !bar.determinate && !Theme.reducedMotion
            easing.type: Easing.InOutQuad
        }
    }
}
