import QtQuick
import Corvena.Ui

// A small inked action of a pinned record's card: an icon and a label.
Rectangle {
    id: action
    property string icon
    property string label
    property color tone: Theme.brand
    signal tapped()

    implicitWidth: row.implicitWidth + 16
    implicitHeight: 32
    radius: 10
    opacity: enabled ? 1 : 0.5
    color: hover.hovered && enabled ? Theme.withAlpha(action.tone, 0.08) : "transparent"
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 5
        Icon {
            name: action.icon
            size: 15.5
            color: action.tone
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: action.label
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: action.tone
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler { onTapped: if (action.enabled) action.tapped() }
    Accessible.role: Accessible.Button
    Accessible.name: label
}
