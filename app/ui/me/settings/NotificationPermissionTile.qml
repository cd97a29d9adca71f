import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// System notifications and offline push, as the notification service reports them.
ColumnLayout {
    id: tile
    objectName: "notification-permission-tile"
    required property NotificationTileState tile
    spacing: 0

    SettingsRow {
        objectName: "notification-system"
        iconName: "notifications"
        title: "消息通知"
        subtitle: "当前平台暂未接入系统通知"
        interactive: false
        divider: true
    }
    SettingsRow {
        objectName: "notification-badge"
        visible: tile.tile.badgeError.length > 0
        iconName: "app_registration"
        title: "桌面角标"
        subtitle: tile.tile.badgeError
        divider: true
        onClicked: tile.tile.openSettings()
    }
    TransientNotice {
        objectName: "notification-delivery-error"
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        message: tile.tile.deliveryError
    }
    SettingsRow {
        objectName: "notification-push"
        iconName: "cloud"
        title: "离线推送"
        subtitle: tile.tile.pushSubtitle
        chevron: false
        interactive: false
        trailing: Component {
            IconButton {
                objectName: "notification-push-retry"
                iconName: "refresh"
                tooltip: "重新注册推送"
                enabled: tile.tile.retryEnabled
                onClicked: tile.tile.retry()
            }
        }
    }
    Text {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.bottomMargin: 12
        Layout.topMargin: 4
        wrapMode: Text.Wrap
        text: "通知权限与推送注册分别管理。离线到达受厂商通道、网络和系统电池策略影响。"
        font.pixelSize: 12
        color: Theme.secondaryText
    }
}
