import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// "登录设备": where the account is signed in, with signing out the others.
SettingsScaffold {
    id: page
    objectName: "login-devices-page"
    required property LoginDevicesPageState controller
    property SettingsRoutes routes
    title: "登录设备"
    onBack: if (page.routes) page.routes.close(page.controller)
    actions: Component {
        IconButton {
            objectName: "login-devices-refresh"
            iconName: "refresh"
            tooltip: "刷新"
            enabled: !page.controller.loading
            onClicked: page.controller.reload()
        }
    }

    Rectangle {
        Layout.fillWidth: true
        Layout.bottomMargin: 14
        implicitHeight: notice.implicitHeight + 24
        radius: 16
        color: Theme.brandContainer
        RowLayout {
            id: notice
            anchors.fill: parent
            anchors.margins: 12
            spacing: 10
            Icon {
                name: "shield"
                size: 20
                color: Theme.brand
            }
            Text {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "手机和电脑可以同时登录。发现陌生设备时，请立即下线并修改密码。"
                font: Theme.bodyMedium.font
                color: Theme.text
            }
        }
    }

    BusySpinner {
        objectName: "login-devices-progress"
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 40
        width: 32
        height: 32
        visible: page.controller.loading
    }
    ColumnLayout {
        Layout.fillWidth: true
        Layout.topMargin: 40
        visible: !page.controller.loading && page.controller.error.length > 0
        spacing: 8
        Text {
            objectName: "login-devices-error"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: page.controller.error
            font: Theme.bodyMedium.font
            color: Theme.error
        }
        TextButton {
            objectName: "login-devices-reload"
            Layout.alignment: Qt.AlignHCenter
            text: "重新加载"
            onClicked: page.controller.reload()
        }
    }
    SettingsGroup {
        Layout.fillWidth: true
        visible: !page.controller.loading && page.controller.error.length === 0
        Repeater {
            id: sessionList
            model: page.controller.sessions
            delegate: SettingsRow {
                id: entry
                required property int index
                required property var model
                objectName: "login-session-" + model.sessionId
                iconName: model.icon
                title: model.title
                subtitle: model.detail
                subtitleLines: 3
                chevron: false
                interactive: false
                divider: index < sessionList.count - 1
                trailing: Component {
                    Item {
                        implicitWidth: Math.max(badge.visible ? badge.implicitWidth : 0,
                                                spinner.visible ? 20 : 0, revoke.visible ? revoke.implicitWidth : 0)
                        implicitHeight: 36
                        Rectangle {
                            id: badge
                            visible: entry.model.current
                            anchors.centerIn: parent
                            implicitWidth: badgeText.implicitWidth + 12
                            implicitHeight: badgeText.implicitHeight + 4
                            radius: height / 2
                            color: Theme.brandContainer
                            Text {
                                id: badgeText
                                anchors.centerIn: parent
                                text: "当前设备"
                                font: Theme.labelSmall.font
                                color: Theme.brand
                            }
                        }
                        BusySpinner {
                            id: spinner
                            anchors.centerIn: parent
                            width: 20
                            height: 20
                            thickness: 2
                            visible: entry.model.revoking
                        }
                        TextButton {
                            id: revoke
                            objectName: "login-session-revoke-" + entry.model.sessionId
                            anchors.centerIn: parent
                            visible: !entry.model.current && !entry.model.revoking
                            text: "下线"
                            tone: Theme.error
                            enabled: !page.controller.revoking
                            onClicked: {
                                confirm.row = entry.index
                                confirm.text = page.controller.revokeQuestion(entry.index)
                                confirm.open()
                            }
                        }
                    }
                }
            }
        }
    }
    OutlinedDangerButton {
        objectName: "login-devices-revoke-others"
        Layout.fillWidth: true
        visible: page.controller.hasOthers
        enabled: !page.controller.revoking
        busy: page.controller.revokingOthers
        text: "下线其他所有设备"
        onClicked: othersDialog.open()
    }

    ConfirmDialog {
        id: confirm
        objectName: "login-session-dialog"
        property int row: -1
        title: "下线这台设备？"
        actionText: "确认下线"
        actionTone: Theme.error
        onAccepted: page.controller.revokeAt(row)
    }
    ConfirmDialog {
        id: othersDialog
        objectName: "login-others-dialog"
        title: "下线其他所有设备？"
        text: "当前设备会保持登录，其他手机和电脑将立即退出。"
        actionText: "全部下线"
        onAccepted: page.controller.revokeAllOthers()
    }
}
