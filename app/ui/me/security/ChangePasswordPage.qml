import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// "修改密码": the e-mail check when the server asks for one, then the three
// password fields. Every rule is ChangePasswordState's.
SettingsScaffold {
    id: page
    objectName: "change-password-page"
    required property ChangePasswordState controller
    property SettingsRoutes routes
    readonly property bool canLeave: !page.controller.saving
    title: "修改密码"
    backEnabled: !page.controller.saving
    onBack: page.controller.leave()

    Connections {
        target: page.controller
        function onFocusDropped() { page.forceActiveFocus() }
    }

    Text {
        Layout.fillWidth: true
        Layout.bottomMargin: 16
        wrapMode: Text.Wrap
        text: "新密码至少 8 位。修改成功后，其他设备上的登录会话会被撤销。"
        font: Theme.bodyMedium.font
        lineHeight: Theme.bodyMedium.lineHeight
        color: Theme.secondaryText
    }

    SafetyCard {
        objectName: "change-password-email"
        visible: page.controller.required
        Layout.fillWidth: true
        Layout.bottomMargin: 16
        ColumnLayout {
            width: parent.width
            spacing: 12
            RowLayout {
                spacing: 10
                Icon {
                    name: "mail"
                    size: 20
                    color: Theme.brand
                }
                Text {
                    objectName: "change-password-masked-email"
                    Layout.fillWidth: true
                    text: "绑定邮箱：" + page.controller.maskedEmail
                    font: Theme.bodyLarge.font
                    color: Theme.text
                }
            }
            FilledTextField {
                id: code
                objectName: "change-password-code"
                Layout.fillWidth: true
                label: "邮箱验证码"
                leadingIcon: "dialpad"
                maximumLength: 6
                inputMethodHints: Qt.ImhDigitsOnly
                validator: RegularExpressionValidator { regularExpression: /[0-9]{0,6}/ }
                enabled: !page.controller.busy
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                FilledButton {
                    objectName: "change-password-send"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    implicitHeight: 44
                    tone: Theme.brandContainer
                    contentTone: Theme.brand
                    text: page.controller.sendLabel
                    enabled: !page.controller.busy && page.controller.cooldown === 0
                    onClicked: page.controller.sendCode()
                }
                FilledButton {
                    objectName: "change-password-verify"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    implicitHeight: 44
                    iconName: page.controller.verified ? "check" : ""
                    text: page.controller.verified ? "已验证" : "验证邮箱"
                    enabled: !page.controller.busy
                    onClicked: page.controller.verifyCode(code.text)
                }
            }
        }
    }

    TextButton {
        objectName: "change-password-reload"
        visible: !page.controller.requirementKnown && !page.controller.saving && !page.controller.loading
        Layout.alignment: Qt.AlignHCenter
        Layout.bottomMargin: 12
        iconName: "refresh"
        text: "重试读取配置"
        onClicked: page.controller.reloadConfig()
    }

    SafetyCard {
        Layout.fillWidth: true
        ColumnLayout {
            width: parent.width
            spacing: 12
            PasswordField {
                id: current
                Layout.fillWidth: true
                fieldObjectName: "change-password-current"
                label: "当前密码"
                error: page.controller.currentError
                busy: page.controller.busy
            }
            PasswordField {
                id: next
                Layout.fillWidth: true
                fieldObjectName: "change-password-new"
                label: "新密码"
                error: page.controller.newError
                busy: page.controller.busy
            }
            PasswordField {
                id: confirmation
                Layout.fillWidth: true
                fieldObjectName: "change-password-confirm"
                label: "确认新密码"
                error: page.controller.confirmError
                busy: page.controller.busy
            }
        }
    }

    TransientNotice {
        objectName: "change-password-error"
        Layout.fillWidth: true
        Layout.topMargin: 12
        message: page.controller.error
    }

    FilledButton {
        objectName: "change-password-save"
        Layout.fillWidth: true
        Layout.topMargin: 16
        text: page.controller.busy ? "正在保存…" : "保存新密码"
        loading: page.controller.saving
        enabled: page.controller.canSave
        onClicked: page.controller.save(current.text, next.text, confirmation.text)
    }
}
