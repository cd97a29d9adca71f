import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// Picks the chats that the messages go to; the forward queue sends them.
Rectangle {
    id: page
    objectName: "forward-messages-page"
    required property ForwardMessagesController controller
    color: Theme.background
    readonly property bool canLeave: !controller.saving

    PageHeader {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 4
        title: page.controller.title
        backEnabled: page.canLeave
        scrolled: list.contentY > list.originY + 1
        onBack: page.controller.leave()
    }

    ColumnLayout {
        anchors.top: header.bottom
        anchors.topMargin: 8
        anchors.bottom: footer.top
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width - 32, 720)
        spacing: 10

        FilledTextField {
            objectName: "forward-search"
            Layout.fillWidth: true
            implicitHeight: 48
            placeholderText: "搜索会话"
            leadingIcon: "search"
            onTextEdited: page.controller.query = text
        }
        Text {
            Layout.fillWidth: true
            visible: page.controller.bundle
            wrapMode: Text.Wrap
            text: "对方将收到一张聊天记录卡片，点击可展开全部对话。"
            font: Theme.bodySmall.font
            color: Theme.secondaryText
        }
        Text {
            objectName: "forward-selected"
            visible: page.controller.selectedCount > 0
            text: "已选择 " + page.controller.selectedCount + " 个会话"
            font: Theme.labelLarge.font
            color: Theme.brand
        }

        ListView {
            id: list
            objectName: "forward-candidates"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 8
            model: page.controller.candidates
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            delegate: ListRow {
                id: row
                required property var modelData
                objectName: "forward-target-" + modelData.id
                width: ListView.view.width
                implicitHeight: 64
                title: modelData.name
                subtitle: modelData.subtitle
                enabled: !page.controller.saving
                highlighted: modelData.checked
                onClicked: page.controller.toggle(modelData.id)
                leading: Row {
                    spacing: 12
                    Rectangle {
                        width: 20
                        height: 20
                        radius: 6
                        anchors.verticalCenter: parent.verticalCenter
                        color: row.modelData.checked ? Theme.brand : "transparent"
                        border.width: row.modelData.checked ? 0 : 1.5
                        border.color: Theme.secondaryText
                        Icon {
                            anchors.centerIn: parent
                            visible: row.modelData.checked
                            name: "check"
                            size: 16
                            color: Theme.onBrand
                        }
                    }
                    Avatar {
                        size: 40
                        initial: row.modelData.initials || row.modelData.name.slice(0, 1)
                    }
                }
            }
            footer: Column {
                width: ListView.view.width
                topPadding: 8
                Text {
                    width: parent.width
                    visible: list.count === 0
                    horizontalAlignment: Text.AlignHCenter
                    topPadding: 24
                    text: "没有匹配的可发送会话"
                    font: Theme.bodyMedium.font
                    color: Theme.secondaryText
                }
                TextButton {
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: page.controller.moreText.length > 0
                    enabled: page.controller.moreEnabled
                    text: page.controller.moreText
                    onClicked: page.controller.loadMore()
                }
                TextButton {
                    objectName: "forward-open-progress"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: page.controller.hasFailedForwards
                    text: "查看未成功的转发"
                    onClicked: page.controller.openProgress()
                }
            }
        }
    }

    Column {
        id: footer
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        spacing: 8
        TransientNotice {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(parent.width - 32, 720)
            message: page.controller.error
        }
        FilledButton {
            objectName: "forward-submit"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(parent.width - 32, 720)
            enabled: page.controller.canSubmit
            loading: page.controller.saving
            text: page.controller.submitText
            iconName: "forward"
            onClicked: page.controller.submit()
        }
    }
}
