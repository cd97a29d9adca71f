import QtQuick
import Corvena.Ui

// A rounded filter chip of the chat list; the selected one is tinted.
Rectangle {
    id: chip
    property string label
    property bool selected: false
    property string iconName: ""
    signal tapped()

    implicitHeight: 32
    implicitWidth: content.implicitWidth + 26
    radius: height / 2
    color: selected ? Theme.withAlpha(Theme.brand, Theme.dark ? 0.22 : 0.12)
         : hover.hovered ? Theme.withAlpha(Theme.text, Theme.hoverOpacity) : "transparent"
    border.width: 1
    border.color: selected ? Theme.withAlpha(Theme.brand, 0.55) : Theme.withAlpha(Theme.hairline, 0.6)
    Behavior on color { ColorAnimation { duration: Theme.motion(160); easing.type: Easing.OutCubic } }
    Behavior on border.color { ColorAnimation { duration: Theme.motion(160); easing.type: Easing.OutCubic } }

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.checked: selected
    activeFocusOnTab: true
    Keys.onSpacePressed: chip.tapped()
    Keys.onReturnPressed: chip.tapped()

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 4
        Icon {
            visible: chip.iconName.length > 0
            anchors.verticalCenter: parent.verticalCenter
            name: chip.iconName
            size: 16
            color: chip.selected ? Theme.brand : Theme.secondaryText
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: chip.label
            font.pixelSize: Theme.labelLarge.font.pixelSize
            font.weight: chip.selected ? Font.Bold : Font.DemiBold
            color: chip.selected ? Theme.brand : Theme.secondaryText
        }
    }
    FocusRing {
        cornerRadius: chip.radius
        visible: chip.activeFocus
    }
    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        onTapped: chip.tapped()
    }
}
