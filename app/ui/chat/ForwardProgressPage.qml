import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The forward queue's tasks: their states, removing, clearing and retrying.
Rectangle {
    id: page
    objectName: "forward-progress-page"
    required property ForwardProgressController controller
    color: Theme.background

    PageHeader {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 4
        title: "转发记录"
        scrolled: list.contentY > list.originY + 1
        onBack: page.controller.leave()
    }

    ColumnLayout {
        anchors.top: header.bottom
        anchors.topMargin: 8
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width - 32, 720)
        spacing: 10

        TransientNotice {
            Layout.fillWidth: true
            message: page.controller.error
        }
        ListView {
            id: list
            objectName: "forward-tasks"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 8
            model: page.controller.rows
            delegate: ListRow {
                id: task
                required property var modelData
                objectName: "forward:" + modelData.key
                width: ListView.view.width
                implicitHeight: 64
                title: modelData.name
                subtitle: modelData.line
                interactive: modelData.removable
                onPressAndHold: if (modelData.removable) page.controller.remove(modelData.key)
                trailing: Row {
                    spacing: 4
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: task.modelData.icon
                        size: 22
                        color: task.modelData.failed ? Theme.error : Theme.secondaryText
                    }
                    IconButton {
                        visible: task.modelData.removable
                        iconName: "delete_outline"
                        tooltip: "删除"
                        onClicked: page.controller.remove(task.modelData.key)
                    }
                }
            }
        }
        Flow {
            Layout.fillWidth: true
            spacing: 8
            TextButton {
                text: "清除已完成"
                enabled: page.controller.sent > 0
                onClicked: page.controller.clearFinished()
            }
            TextButton {
                text: "清除可删除项 (" + page.controller.removable + ")"
                enabled: page.controller.removable > 0
                onClicked: page.controller.clearRemovable()
            }
            FilledButton {
                objectName: "forward-retry-failed"
                text: "重试失败项"
                enabled: page.controller.canRetry
                onClicked: page.controller.retryFailed()
            }
        }
    }
}
