import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// Every pinned message of a chat as a numbered card: locate it in the chat,
// read it in full, unpin one or all. A card's detail opens over the list.
Rectangle {
    id: page
    objectName: "pinned-messages-page"
    required property PinnedMessagesController controller
    color: Theme.background

    readonly property bool canLeave: !controller.unpinningAll

    // The detail in front: Escape and back return to the list first.
    property string detailId: ""
    readonly property var detail: detailId.length > 0 ? controller.detail(detailId) : ({})
    Connections {
        target: page.controller
        function onChanged() {
            if (page.detailId.length > 0 && page.controller.detail(page.detailId).id === undefined)
                page.detailId = ""
        }
    }
    Keys.onEscapePressed: (event) => {
        if (page.detailId.length > 0) {
            page.detailId = ""
            event.accepted = true
        } else {
            event.accepted = false
        }
    }

    PageHeader {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 4
        title: page.detailId.length > 0 ? "置顶消息详情" : page.controller.title
        backEnabled: page.canLeave
        scrolled: list.contentY > list.originY + 1
        onBack: page.detailId.length > 0 ? page.detailId = "" : page.controller.leave()
    }
    // The detail's app bar action.
    IconButton {
        objectName: "pinned-detail-copy"
        anchors.right: header.right
        anchors.rightMargin: 12
        anchors.verticalCenter: header.verticalCenter
        visible: page.detailId.length > 0 && page.detail.copyable === true
        iconName: "content_copy"
        tone: Theme.text
        tooltip: "复制正文"
        onClicked: page.controller.copyText(page.detailId)
    }
    Text {
        objectName: "pinned-chat-name"
        anchors.top: header.bottom
        anchors.topMargin: -10
        anchors.left: parent.left
        anchors.leftMargin: 62
        visible: page.detailId.length === 0 && page.controller.chatName.length > 0
        text: page.controller.chatName
        elide: Text.ElideRight
        width: parent.width - 86
        font: Theme.bodySmall.font
        color: Theme.secondaryText
    }

    ColumnLayout {
        anchors.top: header.bottom
        anchors.topMargin: 14
        anchors.bottom: unpinBar.visible ? unpinBar.top : parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width - 32, 760)
        spacing: 10
        visible: page.detailId.length === 0

        FilledTextField {
            id: search
            objectName: "pinned-search"
            Layout.fillWidth: true
            Layout.maximumWidth: 740
            implicitHeight: 48
            visible: page.controller.searchVisible
            placeholderText: "搜索置顶消息…"
            leadingIcon: "search"
            rightPadding: clear.visible ? 48 : 18
            onTextEdited: page.controller.filter = text
            IconButton {
                id: clear
                anchors.right: parent.right
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                visible: search.text.length > 0
                iconName: "close"
                tooltip: "清空"
                onClicked: {
                    search.text = ""
                    page.controller.filter = ""
                }
            }
        }

        ListView {
            id: list
            objectName: "pinned-list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 12
            bottomMargin: 24
            model: page.controller.records
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            delegate: PinnedRecordCard {
                required property var modelData
                width: ListView.view.width
                record: modelData
                onLocate: page.controller.locate(modelData.id)
                onDetail: page.detailId = modelData.id
                onUnpin: page.controller.unpin(modelData.id)
            }
        }
    }

    EmptyState {
        objectName: "pinned-empty"
        anchors.centerIn: parent
        visible: page.detailId.length === 0 && page.controller.records.length === 0
        icon: page.controller.filter.trim().length > 0 ? "search_off" : "push_pin"
        title: page.controller.filter.trim().length > 0 ? "未找到匹配的置顶消息" : "暂无置顶消息"
        text: page.controller.filter.trim().length > 0 ? "尝试更换关键词查看其他置顶记录。"
                                                       : "长按聊天中的消息即可设为置顶，方便群成员随时查看。"
    }

    // The whole message of one card.
    Flickable {
        objectName: "pinned-detail"
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.topMargin: 12
        visible: page.detailId.length > 0
        contentHeight: detailColumn.height + 32
        clip: true
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        ColumnLayout {
            id: detailColumn
            width: Math.min(parent.width - 32, 760)
            x: (parent.width - width) / 2
            spacing: 14
            RowLayout {
                spacing: 10
                Avatar {
                    size: 40
                    initial: page.detail.senderInitial || "?"
                }
                ColumnLayout {
                    spacing: 2
                    Text {
                        text: page.detail.sender || ""
                        font: Theme.titleMedium.font
                        color: Theme.text
                    }
                    Text {
                        text: page.detail.pinTime || ""
                        font: Theme.bodySmall.font
                        color: Theme.secondaryText
                    }
                }
            }
            PinnedMessageContent {
                Layout.fillWidth: true
                record: page.detail
                clamp: false
                selectable: true
            }
            FilledButton {
                objectName: "pinned-detail-locate"
                text: "定位到聊天"
                iconName: "my_location"
                onClicked: page.controller.locate(page.detailId)
            }
        }
    }

    // Unpin every record, after asking.
    Rectangle {
        id: unpinBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 72
        visible: page.detailId.length === 0 && page.controller.canUnpinAll
        color: Theme.surface
        Rectangle {
            width: parent.width
            height: 1
            color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
        }
        FilledButton {
            objectName: "unpin-all-messages"
            anchors.centerIn: parent
            width: Math.min(parent.width - 32, 760)
            tone: Theme.danger
            contentTone: Theme.onDanger
            loading: page.controller.unpinningAll
            enabled: !page.controller.unpinningAll
            text: page.controller.unpinningAll ? "正在取消全部置顶…"
                                                : "取消全部置顶（" + page.controller.total + " 条）"
            onClicked: confirmAll.open()
        }
    }

    ConfirmDialog {
        id: confirmAll
        parent: page
        title: "取消全部置顶？"
        text: "将取消当前会话中的全部 " + page.controller.total + " 条置顶消息，原消息仍会保留在聊天记录中。"
        actionText: "全部取消置顶"
        actionTone: Theme.error
        onAccepted: page.controller.unpinAll()
    }
}
