import QtQuick
import Corvena.Ui

// The identity card's drawing: a soft glow and three rings around a point at the right,
// and two small sparkles, all in the tier's highlight colour.
Item {
    id: backdrop
    property color color: "white"
    Accessible.ignored: true
    readonly property real cx: width * 0.88
    readonly property real cy: height * 0.42

    Rectangle {
        x: backdrop.cx - 95
        y: backdrop.cy - 95
        width: 190
        height: 190
        radius: 95
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(backdrop.color.r, backdrop.color.g, backdrop.color.b, 0.08) }
            GradientStop { position: 1; color: Qt.rgba(backdrop.color.r, backdrop.color.g, backdrop.color.b, 0) }
        }
    }
    Repeater {
        model: [70, 105, 141]
        Rectangle {
            required property real modelData
            x: backdrop.cx - modelData
            y: backdrop.cy - modelData
            width: modelData * 2
            height: modelData * 2
            radius: modelData
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(backdrop.color.r, backdrop.color.g, backdrop.color.b, 0.13)
        }
    }
    Repeater {
        model: [Qt.point(backdrop.width * 0.7, 22), Qt.point(backdrop.width - 21, backdrop.height - 26)]
        Item {
            required property point modelData
            x: modelData.x - 3
            y: modelData.y - 3
            width: 6
            height: 6
            opacity: 0.65
            Rectangle { y: 2.5; width: 6; height: 1; color: backdrop.color }
            Rectangle { x: 2.5; width: 1; height: 6; color: backdrop.color }
        }
    }
}
