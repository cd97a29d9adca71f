import QtQuick
import Corvena.Ui

// The bell of the chat list's header with the server's unread count; it
// opens the inbox and stays disabled while the inbox is open.
Item {
    id: bell
    required property AppShellState shell
    visible: button.shown
    implicitWidth: visible ? 40 : 0
    implicitHeight: 40

    NotificationButtonState {
        id: button
        shell: bell.shell
    }

    IconButton {
        objectName: "notifications-open"
        anchors.fill: parent
        iconName: "notifications_none"
        tooltip: button.tooltip
        enabled: !button.opening
        onClicked: button.press()
    }
    Rectangle {
        objectName: "notifications-open-badge"
        visible: button.badgeVisible
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.rightMargin: 1
        anchors.topMargin: 2
        height: 17
        width: Math.max(17, count.implicitWidth + 9)
        radius: 8.5
        color: Theme.unreadBadge
        border.width: 1.5
        border.color: Theme.surface
        Text {
            id: count
            anchors.centerIn: parent
            text: button.badgeText
            font.pixelSize: Theme.labelSmall.font.pixelSize
            font.weight: Font.Bold
            color: Theme.onUnreadBadge
        }
    }
}
