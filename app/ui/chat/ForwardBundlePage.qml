import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// A forwarded chat record in full: each message as a read-only bubble with
// its sender and time.
Rectangle {
    id: page
    objectName: "forward-bundle-page"
    required property ForwardBundleController controller
    color: Theme.background

    PageHeader {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 4
        title: page.controller.title
        scrolled: list.contentY > list.originY + 1
        onBack: page.controller.leave()
    }

    Text {
        objectName: "forward-bundle-gone"
        anchors.centerIn: parent
        visible: !page.controller.available
        text: "这份聊天记录已撤回或无法查看"
        font: Theme.bodyMedium.font
        color: Theme.secondaryText
    }

    ListView {
        id: list
        objectName: "forward-bundle-entries"
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width, 760)
        topMargin: 12
        bottomMargin: 24
        clip: true
        spacing: 10
        visible: page.controller.available
        model: page.controller.entries
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        delegate: Item {
            id: entry
            required property var modelData
            width: ListView.view.width
            implicitHeight: line.implicitHeight
            RowLayout {
                id: line
                x: 14
                width: parent.width - 28
                layoutDirection: entry.modelData.mine ? Qt.RightToLeft : Qt.LeftToRight
                spacing: 8
                Avatar {
                    Layout.alignment: Qt.AlignTop
                    size: 32
                    initial: entry.modelData.initial || "?"
                }
                Rectangle {
                    Layout.maximumWidth: Math.min(440, line.width * 0.8)
                    implicitWidth: Math.max(bubble.implicitWidth, 80) + 24
                    implicitHeight: bubble.implicitHeight + 14
                    radius: 17
                    color: entry.modelData.mine ? Theme.bubbleMine : Theme.bubblePeer
                    ColumnLayout {
                        id: bubble
                        x: 12
                        y: 7
                        width: parent.width - 24
                        spacing: 3
                        Text {
                            text: entry.modelData.sender
                            font: Theme.labelMedium.font
                            color: Theme.brand
                        }
                        Text {
                            Layout.fillWidth: true
                            visible: entry.modelData.reply.length > 0
                            text: "回复：" + entry.modelData.reply
                            elide: Text.ElideRight
                            font: Theme.bodySmall.font
                            color: Theme.secondaryText
                        }
                        Text {
                            Layout.fillWidth: true
                            visible: entry.modelData.media.length > 0
                            text: entry.modelData.media
                            wrapMode: Text.Wrap
                            font: Theme.bodyMedium.font
                            color: Theme.secondaryText
                        }
                        Text {
                            Layout.fillWidth: true
                            visible: entry.modelData.text.length > 0
                            text: entry.modelData.text
                            wrapMode: Text.Wrap
                            font: Theme.messageText.font
                            color: Theme.text
                        }
                        Text {
                            Layout.alignment: Qt.AlignRight
                            text: entry.modelData.time
                            font: Theme.messageMeta.font
                            color: Theme.secondaryText
                        }
                    }
                }
                Item { Layout.fillWidth: true }
            }
        }
    }
}
