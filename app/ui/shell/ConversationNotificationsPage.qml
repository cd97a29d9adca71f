import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// "聊天通知": one card per chat with its notification switch.
Item {
    id: page
    required property AppShellState shell
    // Off where the page sits under a title bar of its own.
    property bool titled: true

    ChatNotificationSettingsState {
        id: notificationSettings
        shell: page.shell
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Text {
            visible: page.titled
            Layout.leftMargin: 20
            Layout.topMargin: 16
            Layout.bottomMargin: 8
            text: "聊天通知"
            font: Theme.headlineSmall.font
            color: Theme.text
        }
        Text {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            visible: list.count === 0
            text: "暂无聊天"
            font: Theme.bodyMedium.font
            color: Theme.secondaryText
        }
        ListView {
            id: list
            objectName: "conversation-notifications"
            Layout.fillWidth: true
            Layout.fillHeight: true
            leftMargin: 16
            rightMargin: 16
            spacing: 10
            clip: true
            model: notificationSettings.chats
            delegate: Rectangle {
                required property var modelData
                width: ListView.view.width - 32
                implicitHeight: card.implicitHeight + 20
                radius: 18
                color: Theme.surface
                border.width: 0.75
                border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
                ColumnLayout {
                    id: card
                    anchors.fill: parent
                    anchors.margins: 10
                    spacing: 4
                    Text {
                        Layout.leftMargin: 12
                        Layout.topMargin: 4
                        text: modelData.name
                        elide: Text.ElideRight
                        font: Theme.titleMedium.font
                        color: Theme.text
                    }
                    ChatNotificationSwitch {
                        Layout.fillWidth: true
                        settings: notificationSettings
                        chatId: modelData.id
                        muted: modelData.muted
                    }
                }
            }
        }
    }
}
