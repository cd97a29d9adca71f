import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// In front of everything while the account's deletion is pending. It cannot
// be dismissed: only its two actions end it.
Rectangle {
    id: view
    objectName: "account-deletion-pending"
    required property AccountDeletionPendingState controller
    color: Theme.background

    // Swallows clicks and keys meant for what lies below.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
    }
    Keys.onPressed: event => event.accepted = true

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 56, 420)
        spacing: 0

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: 72
            height: 72
            radius: 36
            color: Theme.brandContainer
            Icon {
                anchors.centerIn: parent
                name: "hourglass_top"
                size: 36
                color: Theme.brand
            }
        }
        Text {
            Layout.topMargin: 20
            Layout.alignment: Qt.AlignHCenter
            text: "账号正在注销"
            font: Theme.headlineSmall.font
            color: Theme.text
        }
        Text {
            objectName: "account-deletion-due"
            Layout.topMargin: 12
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "预计于 " + view.controller.dueText + " 完成注销。\n冷静期内可以取消，取消后即可继续使用 Corvena。"
            font: Theme.bodyMedium.font
            lineHeight: Theme.bodyMedium.lineHeight
            color: Theme.secondaryText
        }
        Text {
            objectName: "account-deletion-pending-error"
            visible: view.controller.error.length > 0
            Layout.topMargin: 12
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: view.controller.error
            font: Theme.bodySmall.font
            color: Theme.error
        }
        FilledButton {
            objectName: "account-deletion-cancel"
            Layout.topMargin: 28
            Layout.fillWidth: true
            text: "取消注销并继续使用"
            loading: view.controller.busy
            enabled: !view.controller.busy
            onClicked: view.controller.cancelDeletion()
        }
        TextButton {
            objectName: "account-deletion-leave"
            Layout.topMargin: 8
            Layout.alignment: Qt.AlignHCenter
            text: "退出登录"
            tone: Theme.secondaryText
            enabled: !view.controller.busy
            onClicked: view.controller.leave()
        }
    }
}
