import QtQuick
import Corvena.Ui

// "聊天通知" opened from the notifications page: the chats' own switches
// under the settings' title bar.
Rectangle {
    id: page
    objectName: "chat-notifications-page"
    required property AppShellState shell
    property SettingsRoutes routes
    color: Theme.background

    PageHeader {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 4
        title: "聊天通知"
        onBack: if (page.routes) page.routes.back()
    }
    ConversationNotificationsPage {
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.topMargin: 8
        width: Math.min(parent.width, 712)
        shell: page.shell
        titled: false
    }
}
