import QtQuick
import QtQuick.Controls
import Corvena.Ui

// A row of a post's menus, 48 high: the icon and the label, or (trailing)
// the label with the icon at its end; destructive rows in the error colour.
MenuItem {
    id: entry
    property string value
    property string iconName
    property bool destructive: false
    property bool trailingIcon: false
    readonly property color tone: destructive ? Theme.error : Theme.text
    implicitHeight: 48
    leftPadding: 14
    rightPadding: 16
    contentItem: Row {
        spacing: entry.trailingIcon ? 20 : 10
        layoutDirection: entry.trailingIcon ? Qt.RightToLeft : Qt.LeftToRight
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: entry.iconName
            size: entry.trailingIcon ? 20 : 18
            color: entry.destructive ? Theme.error : Theme.secondaryText
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: entry.trailingIcon ? entry.availableWidth - 40 : implicitWidth
            text: entry.text
            font: Theme.bodyMedium.font
            color: entry.tone
            elide: Text.ElideRight
        }
    }
    background: Rectangle {
        implicitWidth: 220
        radius: 8
        color: entry.highlighted ? Theme.withAlpha(Theme.text, Theme.hoverOpacity * 2) : "transparent"
    }
    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
