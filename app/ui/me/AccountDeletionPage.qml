import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// Asks for the account's deletion; the ticked box is the confirmation.
Rectangle {
    id: page
    objectName: "account-deletion-page"
    required property AccountDeletionState controller
    color: Theme.background

    Connections {
        target: page.controller
        function onUnfocusRequested() { page.forceActiveFocus() }
    }

    Text {
        id: title
        x: 24
        y: 20
        text: "注销账号"
        font: Theme.appBarTitle.font
        color: Theme.text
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
            spacing: 16

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: card.implicitHeight + 40
                radius: 20
                color: Theme.surface
                border.width: 0.75
                border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)

                ColumnLayout {
                    id: card
                    anchors.fill: parent
                    anchors.margins: 20
                    spacing: 12
                    RowLayout {
                        spacing: 12
                        Icon {
                            name: "person_remove"
                            color: Theme.error
                        }
                        Text {
                            text: "离开之前，请确认"
                            font: Theme.titleMedium.font
                            color: Theme.text
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        font: Theme.bodyMedium.font
                        lineHeight: Theme.bodyMedium.lineHeight
                        color: Theme.secondaryText
                        text: "申请后进入 3 天冷静期。期间无法进入聊天和主页，登录后可随时取消注销。\n\n"
                            + "72 小时后自动清除账号身份资料、个人内容和个人媒体，账号无法恢复。\n\n"
                            + "如有自己创建的群组，请先转让或解散。正在投放的广告及动态加热会停止，未消耗的广告预留金币按账目规则退回。\n\n"
                            + "必要的交易与审计记录会去除个人资料后保留。注销不会自动取消 Apple 等渠道的订阅，请先在对应渠道管理订阅。"
                    }
                }
            }
            FilledTextField {
                objectName: "account-deletion-password"
                Layout.fillWidth: true
                label: "当前登录密码"
                leadingIcon: "lock"
                echoMode: TextInput.Password
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                enabled: !page.controller.submitting
                text: page.controller.password
                onTextEdited: page.controller.password = text
            }
            CheckRow {
                objectName: "account-deletion-acknowledge"
                Layout.fillWidth: true
                text: "我已了解注销影响和 3 天冷静期"
                enabled: !page.controller.submitting
                checked: page.controller.acknowledged
                onToggled: page.controller.acknowledged = checked
            }
            Text {
                objectName: "account-deletion-error"
                visible: page.controller.error.length > 0
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: page.controller.error
                font: Theme.bodySmall.font
                color: Theme.error
            }
            FilledButton {
                objectName: "account-deletion-request"
                Layout.fillWidth: true
                Layout.bottomMargin: 24
                tone: Theme.error
                contentTone: Theme.dark ? Theme.background : "white"
                text: page.controller.submitting ? "正在提交…" : "申请注销账号"
                enabled: page.controller.canRequest
                onClicked: page.controller.requestDeletion()
            }
        }
    }
}
