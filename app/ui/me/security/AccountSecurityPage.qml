import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// "绑定手机号" or "实名认证": the status card, then the form or the done
// card. Every rule is AccountSecurityPageState's.
SettingsScaffold {
    id: page
    objectName: "account-security-page"
    required property AccountSecurityPageState controller
    property SettingsRoutes routes
    readonly property bool canLeave: !page.controller.locked
    readonly property bool fieldsEnabled: !page.controller.locked && page.controller.enabled
    title: page.controller.realName ? "实名认证" : "绑定手机号"
    backEnabled: !page.controller.locked
    onBack: page.controller.leave()

    Connections {
        target: page.controller
        function onFocusDropped() { page.forceActiveFocus() }
    }

    SafetyIntro {
        Layout.fillWidth: true
        Layout.bottomMargin: 14
        icon: page.controller.done ? "verified_user" : (page.controller.realName ? "badge" : "smartphone")
        title: page.controller.introTitle
        text: page.controller.introText
        badge: page.controller.introBadge
    }

    BusySpinner {
        visible: page.controller.loading
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 24
        width: 28
        height: 28
    }

    ColumnLayout {
        visible: !page.controller.loading && page.controller.loadError.length > 0
        Layout.fillWidth: true
        spacing: 12
        SafetyHint {
            Layout.fillWidth: true
            warning: true
            text: page.controller.loadError
        }
        FilledButton {
            objectName: "account-security-reload"
            Layout.alignment: Qt.AlignHCenter
            text: "重新加载"
            onClicked: page.controller.reload()
        }
    }

    SafetyCard {
        objectName: "account-security-done"
        visible: !page.controller.loading && page.controller.loadError.length === 0 && page.controller.done
        Layout.fillWidth: true
        ColumnLayout {
            width: parent.width
            spacing: 16
            RowLayout {
                spacing: 10
                Icon {
                    name: "check_circle"
                    size: 24
                    color: Theme.brand
                }
                Text {
                    Layout.fillWidth: true
                    text: page.controller.realName ? page.controller.masked + " · 已实名" : page.controller.masked
                    font: Theme.titleMedium.font
                    color: Theme.text
                }
            }
            SafetyAction {
                objectName: "account-security-finish"
                Layout.fillWidth: true
                icon: "check"
                label: "完成"
                hasHandler: true
                onPressed: page.controller.leave()
            }
        }
    }

    ColumnLayout {
        objectName: "account-security-form"
        visible: !page.controller.loading && page.controller.loadError.length === 0 && !page.controller.done
        Layout.fillWidth: true
        spacing: 14

        SafetyHint {
            visible: !page.controller.enabled
            Layout.fillWidth: true
            warning: true
            text: page.controller.realName ? "实名认证服务暂未开通，可先返回继续使用。" : "短信验证服务暂未开通，请稍后重试。"
        }

        SafetyCard {
            Layout.fillWidth: true
            ColumnLayout {
                width: parent.width
                spacing: 10

                // Phone binding.
                SafetyHint {
                    visible: !page.controller.realName && page.controller.phoneBound
                    Layout.fillWidth: true
                    text: "当前绑定：" + page.controller.masked + "。更换号码需验证新手机号和账号密码。"
                }
                Text {
                    visible: !page.controller.realName
                    text: page.controller.phoneBound ? "新手机号" : "手机号"
                    font: Theme.labelLarge.font
                    color: Theme.text
                }
                SafetyInput {
                    objectName: "account-security-phone"
                    visible: !page.controller.realName
                    Layout.fillWidth: true
                    hint: "中国大陆手机号或 +国家区号"
                    maximumLength: 20
                    inputMethodHints: Qt.ImhDialableCharactersOnly
                    enabled: page.fieldsEnabled
                    text: page.controller.phone
                    onTextEdited: page.controller.phone = text
                }
                Text {
                    visible: !page.controller.realName
                    text: "短信验证码"
                    font: Theme.labelLarge.font
                    color: Theme.text
                }
                RowLayout {
                    visible: !page.controller.realName
                    Layout.fillWidth: true
                    spacing: 10
                    SafetyInput {
                        objectName: "account-security-code"
                        Layout.fillWidth: true
                        hint: "6位验证码"
                        maximumLength: 6
                        inputMethodHints: Qt.ImhDigitsOnly
                        // Other scripts' digits would show but never match a code.
                        validator: RegularExpressionValidator { regularExpression: /[0-9]{0,6}/ }
                        enabled: page.fieldsEnabled
                        text: page.controller.code
                        onTextEdited: page.controller.code = text
                    }
                    FilledButton {
                        objectName: "account-security-send"
                        implicitHeight: 52
                        leftPadding: 16
                        rightPadding: 16
                        tone: Theme.brandContainer
                        contentTone: Theme.brand
                        loading: page.controller.sendingCode
                        text: page.controller.sendLabel
                        enabled: page.controller.countdown === 0 && page.controller.enabled
                                 && !page.controller.sendingCode
                        onClicked: page.controller.sendCode()
                    }
                }
                Text {
                    visible: !page.controller.realName
                    text: "当前账号密码"
                    font: Theme.labelLarge.font
                    color: Theme.text
                }
                SafetyInput {
                    id: password
                    property bool hidden: true
                    objectName: "account-security-password"
                    visible: !page.controller.realName
                    Layout.fillWidth: true
                    hint: "验证当前账号身份"
                    maximumLength: 256
                    echoMode: hidden ? TextInput.Password : TextInput.Normal
                    inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    enabled: page.fieldsEnabled
                    text: page.controller.password
                    onTextEdited: page.controller.password = text
                    suffix: Component {
                        IconButton {
                            iconName: password.hidden ? "visibility" : "visibility_off"
                            tooltip: password.hidden ? "显示密码" : "隐藏密码"
                            onClicked: password.hidden = !password.hidden
                        }
                    }
                }

                // Real-name verification.
                Text {
                    visible: page.controller.realName
                    text: "真实姓名"
                    font: Theme.labelLarge.font
                    color: Theme.text
                }
                SafetyInput {
                    objectName: "account-security-name"
                    visible: page.controller.realName
                    Layout.fillWidth: true
                    hint: "请填写身份证上的姓名"
                    maximumLength: 40
                    inputMethodHints: Qt.ImhNoPredictiveText
                    enabled: page.fieldsEnabled
                    text: page.controller.holderName
                    onTextEdited: page.controller.holderName = text
                    onAccepted: idCard.forceActiveFocus()
                }
                Text {
                    visible: page.controller.realName
                    text: "居民身份证号码"
                    font: Theme.labelLarge.font
                    color: Theme.text
                }
                SafetyInput {
                    id: idCard
                    objectName: "account-security-id-card"
                    visible: page.controller.realName
                    Layout.fillWidth: true
                    hint: "18位身份证号码"
                    maximumLength: 18
                    inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhUppercaseOnly
                    enabled: page.fieldsEnabled
                    text: page.controller.idCard
                    onTextEdited: page.controller.idCard = text
                }
                RowLayout {
                    objectName: "account-security-consent"
                    visible: page.controller.realName
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    spacing: 10
                    opacity: page.fieldsEnabled ? 1 : 0.5
                    Icon {
                        Layout.alignment: Qt.AlignTop
                        name: page.controller.consent ? "check_circle" : "radio_button_unchecked"
                        size: 22
                        color: page.controller.consent ? Theme.brand : Theme.secondaryText
                    }
                    Text {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: "我同意将姓名和身份证号码提交至腾讯云进行一致性核验。资料仅用于本次实名验证，结果以权威核验为准。"
                        font: Theme.bodySmall.font
                        lineHeight: 1.4
                        color: Theme.secondaryText
                    }
                    TapHandler {
                        enabled: page.fieldsEnabled
                        onTapped: page.controller.toggleConsent()
                    }
                }
            }
        }

        SafetyAction {
            objectName: "account-security-submit"
            Layout.fillWidth: true
            icon: "verified_user"
            label: page.controller.submitting ? "正在验证…"
                                              : (page.controller.realName ? "同意并验证真实身份" : "验证并绑定手机号")
            busy: page.controller.submitting
            hasHandler: page.controller.enabled && (!page.controller.realName || page.controller.consent)
            onPressed: page.controller.submit()
        }

        SafetyHint {
            Layout.fillWidth: true
            text: page.controller.realName
                  ? "资料通过加密连接提交，服务端加密保存。账号页只显示实名状态与脱敏姓名。"
                  : "验证码5分钟内有效。验证码与账号密码不会展示给其他用户。"
        }
    }
}
