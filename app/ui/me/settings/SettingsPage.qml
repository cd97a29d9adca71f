import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "设置": the account, preference and help groups, switching accounts,
// signing out, and the legal links.
Rectangle {
    id: page
    objectName: "settings-page"
    required property SettingsHubState controller
    property SettingsRoutes routes
    readonly property bool wide: width >= 820
    color: Theme.background

    PageHeader {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 4
        title: "设置"
        scrolled: flick.contentY > 0
        onBack: if (page.routes) page.routes.close(page.controller)
    }

    Flickable {
        id: flick
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        clip: true
        contentWidth: width
        contentHeight: body.implicitHeight + (page.wide ? 14 + 36 : 8 + 28)
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: body
            y: page.wide ? 14 : 8
            width: page.wide ? Math.min(page.width - 56, 980) : Math.min(page.width - 32, 680)
            x: (page.width - width) / 2
            spacing: 0

            GridLayout {
                Layout.fillWidth: true
                columns: page.wide ? 2 : 1
                columnSpacing: 24
                rowSpacing: 0

                HubGroup {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    Layout.preferredWidth: 1
                    hub: page.controller
                    title: "账号与隐私"
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    Layout.preferredWidth: 1
                    spacing: 0
                    HubGroup {
                        Layout.fillWidth: true
                        hub: page.controller
                        title: "使用偏好"
                    }
                    HubGroup {
                        Layout.fillWidth: true
                        hub: page.controller
                        title: "帮助与关于"
                    }
                    Item { implicitHeight: page.wide ? 6 : 18 }
                    FilledButton {
                        objectName: "settings-switch-account"
                        Layout.fillWidth: true
                        implicitHeight: 50
                        text: "切换账号"
                        iconName: "switch_account"
                        tone: Theme.brandContainer
                        contentTone: Theme.brand
                        enabled: page.controller.canSwitchAccount
                        onClicked: page.controller.switchAccount()
                    }
                    Item { implicitHeight: 8; visible: logout.visible }
                    OutlinedDangerButton {
                        id: logout
                        objectName: "settings-logout"
                        Layout.fillWidth: true
                        visible: page.controller.serverBacked
                        busy: page.controller.logoutBusy
                        text: "退出当前账号"
                        onClicked: if (!page.controller.logoutBusy && page.controller.canSwitchAccount) logoutDialog.open()
                    }
                }
            }

            Item { implicitHeight: page.wide ? 24 : 28 }

            Flow {
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: body.width
                spacing: 0
                TextButton {
                    objectName: "settings-legal-terms"
                    text: "用户协议与服务协议"
                    font.pixelSize: 12
                    implicitHeight: 30
                    leftPadding: 4
                    rightPadding: 4
                    onClicked: page.controller.open("terms")
                }
                Text {
                    height: 30
                    verticalAlignment: Text.AlignVCenter
                    text: "  ·  "
                    font.pixelSize: 12
                    color: Theme.outlineVariant
                }
                TextButton {
                    objectName: "settings-legal-privacy"
                    text: "隐私政策"
                    font.pixelSize: 12
                    implicitHeight: 30
                    leftPadding: 4
                    rightPadding: 4
                    onClicked: page.controller.open("privacy")
                }
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 12
                text: "CORVENA"
                font.pixelSize: 10
                font.letterSpacing: 3
                color: Theme.outlineVariant
            }
        }
    }

    ConfirmDialog {
        id: logoutDialog
        objectName: "settings-logout-dialog"
        title: "退出当前账号？"
        text: "仅退出当前账号，其他已保存账号不受影响。"
        actionText: "退出"
        onAccepted: if (logout.visible) page.controller.confirmLogout()
    }
}
