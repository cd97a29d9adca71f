import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "选择聊天": the chats the user may write in, filtered by the search text.
Rectangle {
    id: page
    objectName: "share-target-page"
    required property ShareTargetState picker
    color: Theme.background

    PageHeader {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 4
        title: "选择聊天"
        scrolled: list.contentY > list.originY + 1
        onBack: page.picker.back()
    }

    ColumnLayout {
        anchors.top: header.bottom
        anchors.topMargin: 4
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width - 32, 640)
        spacing: 10

        FilledTextField {
            objectName: "share-target-search"
            Layout.fillWidth: true
            implicitHeight: 44
            leadingIcon: "search"
            placeholderText: "搜索个人或群聊"
            onTextEdited: page.picker.search(text)
        }

        ListView {
            id: list
            objectName: "share-target-list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 6
            model: page.picker.chats
            ScrollBar.vertical: ScrollBar {}
            delegate: Rectangle {
                id: row
                required property string chatId
                required property string title
                required property string avatarUrl
                required property string kindLabel
                objectName: "share-target-" + chatId
                width: list.width
                implicitHeight: 64
                radius: 16
                color: hover.hovered ? Theme.withAlpha(Theme.text, Theme.dark ? 0.08 : 0.04) : Theme.surface
                border.width: 0.75
                border.color: Theme.hairline
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    spacing: 12
                    UserAvatar {
                        repository: page.picker.repository
                        name: row.title
                        avatarUrl: row.avatarUrl
                        size: 40
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            Layout.fillWidth: true
                            text: row.title
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font.pixelSize: Theme.bodyLarge.font.pixelSize
                            font.weight: Font.DemiBold
                            color: Theme.text
                        }
                        Text {
                            text: row.kindLabel
                            font: Theme.labelMedium.font
                            color: Theme.secondaryText
                        }
                    }
                }
                HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
                TapHandler { onTapped: page.picker.choose(row.chatId) }
            }
        }
    }

    Text {
        objectName: "share-target-empty"
        visible: page.picker.empty
        anchors.centerIn: parent
        text: "没有可发送的聊天"
        font: Theme.bodyLarge.font
        color: Theme.secondaryText
    }
}
