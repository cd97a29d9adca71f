import QtQuick
import Corvena.Ui

// The round call control with its label under it: 54 × 54, a 26-point icon,
// 56 wide in all; pressed as one button with the label.
Item {
    id: button
    property string icon
    property string label
    property color fill: "transparent"
    property bool filled: false
    property bool selected: false
    property bool available: true
    signal tapped()
    readonly property color stageColor: Theme.dark ? Theme.background : Theme.inverseSurface
    readonly property color onStage: Theme.dark ? Theme.text : Theme.onInverseSurface

    width: 56
    height: 54 + 8 + labelText.implicitHeight
    opacity: available ? 1 : 0.35
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: if (button.available) button.tapped()

    Rectangle {
        id: disc
        width: 54
        height: 54
        radius: 27
        anchors.horizontalCenter: parent.horizontalCenter
        color: button.filled ? button.fill
             : button.selected ? button.onStage
             : Theme.withAlpha(button.onStage, 0.14)
        scale: area.pressed ? 0.94 : 1
        Behavior on scale { NumberAnimation { duration: 90 } }
        Icon {
            anchors.centerIn: parent
            name: button.icon
            size: 26
            color: button.selected && !button.filled ? button.stageColor : "white"
        }
    }
    Text {
        id: labelText
        anchors.top: disc.bottom
        anchors.topMargin: 8
        anchors.horizontalCenter: parent.horizontalCenter
        text: button.label
        color: button.onStage
        font.family: Theme.labelSmall.font.family
        font.pixelSize: 11
    }
    MouseArea {
        id: area
        anchors.fill: parent
        enabled: button.available
        cursorShape: Qt.PointingHandCursor
        onClicked: button.tapped()
    }
}
