import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "服务通知": the notification assistant's chats; a tap opens one.
Rectangle {
    id: page
    objectName: "service-notifications-page"
    required property ServiceNotificationsState controller
    color: Theme.background

    PageHeader {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 4
        title: "服务通知"
        scrolled: list.contentY > list.originY + 1
        onBack: page.controller.leave()
    }

    Text {
        objectName: "service-notifications-empty"
        anchors.centerIn: parent
        visible: page.controller.empty
        text: "暂无服务通知"
        font: Theme.bodyLarge.font
        color: Theme.secondaryText
    }

    ListView {
        id: list
        anchors.top: header.bottom
        anchors.topMargin: 8
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width - 32, 760)
        clip: true
        spacing: 8
        model: page.controller.chats
        delegate: Rectangle {
            id: tile
            required property string chatId
            required property string preview
            required property string timeText
            required property int unread
            required property string badgeText
            objectName: "service-assistant:" + chatId
            width: list.width
            implicitHeight: 72
            radius: 18
            color: hover.hovered ? Theme.withAlpha(Theme.text, Theme.hoverOpacity) : Theme.surface
            border.width: 0.75
            border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
            HoverHandler {
                id: hover
                cursorShape: Qt.PointingHandCursor
            }
            TapHandler { onTapped: page.controller.openChat(tile.chatId) }
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                spacing: 12
                NotificationAssistantAvatar {
                    count: tile.unread
                    size: 44
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        text: "通知助手"
                        font.pixelSize: Theme.titleSmall.font.pixelSize
                        font.weight: Font.Bold
                        color: Theme.text
                    }
                    Text {
                        Layout.fillWidth: true
                        text: tile.preview
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font: Theme.bodyMedium.font
                        color: Theme.secondaryText
                    }
                }
                ColumnLayout {
                    spacing: 4
                    Text {
                        Layout.alignment: Qt.AlignRight
                        visible: tile.timeText.length > 0
                        text: tile.timeText
                        font: Theme.labelSmall.font
                        color: Theme.secondaryText
                    }
                    Rectangle {
                        Layout.alignment: Qt.AlignRight
                        visible: tile.badgeText.length > 0
                        implicitHeight: 18
                        implicitWidth: Math.max(18, serviceBadge.implicitWidth + 10)
                        radius: 9
                        color: Theme.unreadBadge
                        Text {
                            id: serviceBadge
                            anchors.centerIn: parent
                            text: tile.badgeText
                            font.pixelSize: Theme.labelSmall.font.pixelSize
                            font.weight: Font.Bold
                            color: Theme.onUnreadBadge
                        }
                    }
                }
            }
        }
    }
}
