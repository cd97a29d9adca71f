import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// "消息通知" for one chat: on while the chat is not muted.
Rectangle {
    id: row
    property ChatNotificationSettingsState settings
    property string chatId
    property bool muted: false

    objectName: "chat-notify-" + chatId
    implicitHeight: 60
    radius: 14
    color: hover.hovered ? Theme.withAlpha(Theme.text, Theme.hoverOpacity) : "transparent"
    Accessible.role: Accessible.CheckBox
    Accessible.name: "消息通知"
    Accessible.checked: !muted

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 14
        Icon {
            name: row.muted ? "notifications_off" : "notifications"
            size: 22
            color: row.muted ? Theme.secondaryText : Theme.brand
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1
            Text {
                text: "消息通知"
                font: Theme.bodyLarge.font
                color: Theme.text
            }
            Text {
                Layout.fillWidth: true
                text: row.muted ? "已静音" : "接收此聊天的提醒和声音"
                elide: Text.ElideRight
                font: Theme.bodySmall.font
                color: Theme.secondaryText
            }
        }
        Rectangle {
            id: track
            implicitWidth: 46
            implicitHeight: 26
            radius: 13
            color: row.muted ? Theme.outlineVariant : Theme.brand
            Behavior on color { ColorAnimation { duration: Theme.motion(160) } }
            Rectangle {
                width: 20
                height: 20
                radius: 10
                y: 3
                x: row.muted ? 3 : track.width - width - 3
                color: Theme.surface
                Behavior on x { NumberAnimation { duration: Theme.motion(160); easing.type: Easing.OutCubic } }
            }
        }
    }
    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        onTapped: row.settings.setNotify(row.chatId, row.muted)
    }
    activeFocusOnTab: true
    Keys.onSpacePressed: row.settings.setNotify(row.chatId, row.muted)
    FocusRing {
        cornerRadius: row.radius
        visible: row.activeFocus
    }
}
