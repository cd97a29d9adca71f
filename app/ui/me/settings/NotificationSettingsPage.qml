import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// "通知与声音": the notification permission tile, then the chats' own settings.
SettingsScaffold {
    id: page
    objectName: "notification-settings-page"
    required property NotificationTileState controller
    property SettingsRoutes routes
    title: "通知与声音"
    onBack: if (page.routes) page.routes.close(page.controller)

    SettingsGroup {
        Layout.fillWidth: true
        NotificationPermissionTile {
            Layout.fillWidth: true
            tile: page.controller
        }
    }
    SettingsGroup {
        Layout.fillWidth: true
        SettingsRow {
            objectName: "settings-chat-notifications"
            iconName: "chat"
            title: "聊天通知"
            subtitle: "管理群聊和私聊的通知与声音"
            enabled: page.routes !== null && page.routes.offers("chat-notifications")
            chevron: enabled
            onClicked: page.routes.open("chat-notifications")
        }
    }
}
