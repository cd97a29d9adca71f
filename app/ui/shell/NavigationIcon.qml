import QtQuick
import Corvena.Ui

// A section's icon, or the account's avatar ringed while selected, with the
// section's badge on its corner.
Item {
    id: navIcon
    required property AppShellState shell
    property string icon
    property bool avatar: false
    property string badgeText: ""
    property bool selected: false
    property real size: 24
    property color tone: Theme.secondaryText

    implicitWidth: size
    implicitHeight: size

    Icon {
        anchors.centerIn: parent
        visible: !navIcon.avatar
        name: navIcon.icon
        size: navIcon.size
        color: navIcon.tone
    }

    Rectangle {
        anchors.fill: parent
        visible: navIcon.avatar
        radius: width / 2
        color: "transparent"
        border.width: 1.5
        border.color: navIcon.selected ? Theme.brand : "transparent"
        Avatar {
            anchors.centerIn: parent
            size: navIcon.size - 1
            image: navIcon.shell.accountAvatar
            hasImage: navIcon.shell.hasAccountAvatar
            initial: navIcon.shell.accountInitial
        }
    }

    Rectangle {
        objectName: "section-badge"
        visible: navIcon.badgeText.length > 0
        x: navIcon.size - width / 2 - 2
        y: -4
        height: 16
        width: Math.max(16, badgeLabel.implicitWidth + 8)
        radius: 8
        color: Theme.danger
        border.width: 1.5
        border.color: Theme.surface
        Text {
            id: badgeLabel
            anchors.centerIn: parent
            text: navIcon.badgeText
            font.pixelSize: 10
            font.weight: Font.Bold
            color: Theme.onDanger
        }
    }
}
