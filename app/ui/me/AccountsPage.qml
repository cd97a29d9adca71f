import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The accounts saved on this device: switch, sign one out, or add one.
Rectangle {
    id: page
    objectName: "accounts-page"
    required property AccountsPageState controller
    color: Theme.background

    // The page stays while an action runs.
    readonly property bool canLeave: !controller.busy

    PageHeader {
        id: title
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 4
        title: "切换账号"
        backEnabled: page.canLeave
        onBack: page.controller.leave()
    }

    LinearProgress {
        objectName: "accounts-progress"
        anchors.top: title.bottom
        anchors.topMargin: 12
        anchors.left: parent.left
        anchors.right: parent.right
        visible: page.controller.busy
    }

    ScrollView {
        anchors.top: title.bottom
        anchors.topMargin: 16
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        contentWidth: availableWidth

        ColumnLayout {
            width: Math.min(parent.width - 48, 560)
            x: (parent.width - width) / 2
            spacing: 10

            Text {
                Layout.fillWidth: true
                Layout.topMargin: 8
                text: "一个设备最多保存 5 个账号"
                font: Theme.titleMedium.font
                color: Theme.text
            }
            Text {
                Layout.fillWidth: true
                Layout.bottomMargin: 8
                wrapMode: Text.Wrap
                text: "账号之间的聊天、草稿和通知独立保存。密码不会存储在设备中。"
                font: Theme.bodyMedium.font
                lineHeight: Theme.bodyMedium.lineHeight
                color: Theme.secondaryText
            }

            Repeater {
                // At most five rows.
                model: page.controller.accounts
                delegate: ListRow {
                    id: card
                    required property int index
                    required property string userId
                    required property string displayName
                    required property string caption
                    required property bool active
                    required property QtObject avatar
                    objectName: "saved-account-" + userId
                    Layout.fillWidth: true
                    title: displayName
                    subtitle: caption
                    highlighted: active
                    interactive: !active && !page.controller.busy
                    onClicked: if (interactive) page.controller.select(index)
                    leading: Component {
                        SavedAccountAvatar {
                            state: card.avatar
                        }
                    }
                    trailing: Component {
                        RowLayout {
                            spacing: 4
                            Icon {
                                objectName: "saved-account-active-" + card.userId
                                visible: card.active
                                name: "check_circle"
                                size: 22
                                color: Theme.brand
                            }
                            IconButton {
                                objectName: "saved-account-sign-out-" + card.userId
                                iconName: "logout"
                                tooltip: "退出此账号"
                                enabled: !page.controller.busy
                                onClicked: {
                                    confirm.row = card.index
                                    confirm.title = page.controller.removalTitle(card.index)
                                    confirm.open()
                                }
                            }
                        }
                    }
                }
            }

            FilledButton {
                objectName: "add-account"
                Layout.fillWidth: true
                Layout.topMargin: 8
                enabled: page.controller.canAdd
                text: page.controller.addLabel
                iconName: "person_add"
                onClicked: page.controller.add()
            }

            Text {
                objectName: "accounts-error"
                Layout.fillWidth: true
                Layout.bottomMargin: 24
                visible: page.controller.error.length > 0
                wrapMode: Text.Wrap
                text: page.controller.error
                font: Theme.bodySmall.font
                color: Theme.error
            }
        }
    }

    ConfirmDialog {
        id: confirm
        objectName: "sign-out-dialog"
        property int row: -1
        parent: page
        text: "将从本机移除该账号的登录状态，不会删除账号和云端内容。"
        actionText: "退出账号"
        actionTone: Theme.error
        onAccepted: page.controller.signOut(row)
    }
}
