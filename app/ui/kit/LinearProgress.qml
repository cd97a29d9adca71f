import QtQuick
import Corvena.Ui

// A thin indeterminate progress bar: a brand segment that slides across.
Item {
    id: bar
    property bool running: visible
    implicitHeight: 3
    clip: true

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Theme.withAlpha(Theme.brand, 0.18)
    }
    Rectangle {
        id: segment
        width: bar.width * 0.35
        height: parent.height
        radius: height / 2
        color: Theme.brand
        NumberAnimation on x {
            from: -segment.width
            to: bar.width
            duration: 1100
            loops: Animation.Infinite
            running: bar.running
            easing.type: Easing.InOutQuad
        }
    }
}
