import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// "端到端加密设备": the devices that hold the account's Olm keys.
SettingsScaffold {
    id: page
    objectName: "e2ee-devices-page"
    required property E2eeDevicesPageState controller
    property SettingsRoutes routes
    title: "端到端加密设备"
    onBack: if (page.routes) page.routes.close(page.controller)
    actions: Component {
        IconButton {
            objectName: "e2ee-devices-refresh"
            iconName: "refresh"
            tooltip: "刷新"
            onClicked: page.controller.reload()
        }
    }

    Text {
        Layout.fillWidth: true
        Layout.bottomMargin: 14
        wrapMode: Text.Wrap
        text: "这些设备持有你的 Olm 密钥，可以解密新消息。换机或丢失设备时及时撤销。"
        font: Theme.bodyMedium.font
        color: Theme.secondaryText
    }
    Text {
        objectName: "e2ee-devices-error"
        Layout.fillWidth: true
        visible: page.controller.error.length > 0
        wrapMode: Text.Wrap
        text: page.controller.error
        font: Theme.bodyMedium.font
        color: Theme.error
    }
    BusySpinner {
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 40
        width: 32
        height: 32
        visible: page.controller.error.length === 0 && !page.controller.loaded
    }
    Text {
        objectName: "e2ee-devices-empty"
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 40
        visible: page.controller.error.length === 0 && page.controller.loaded && list.count === 0
        text: "暂无已注册的加密设备"
        font: Theme.bodyMedium.font
        color: Theme.secondaryText
    }
    ColumnLayout {
        Layout.fillWidth: true
        visible: page.controller.error.length === 0 && page.controller.loaded
        spacing: 10
        Repeater {
            id: list
            model: page.controller.devices
            delegate: Rectangle {
                id: card
                required property int index
                required property string deviceId
                required property string platform
                required property string subtitle
                required property string icon
                required property bool current
                objectName: "e2ee-device-" + deviceId
                Layout.fillWidth: true
                implicitHeight: cardRow.implicitHeight + 28
                radius: 18
                color: Theme.surfaceContainerLow
                border.width: 0.7
                border.color: Theme.withAlpha(Theme.outlineVariant, 0.35)
                RowLayout {
                    id: cardRow
                    anchors.fill: parent
                    anchors.margins: 14
                    spacing: 12
                    Rectangle {
                        implicitWidth: 40
                        implicitHeight: 40
                        radius: 20
                        color: card.current ? Theme.brandContainer : Theme.withAlpha(Theme.text, 0.06)
                        Icon {
                            anchors.centerIn: parent
                            name: card.icon
                            size: 22
                            color: card.current ? Theme.brand : Theme.secondaryText
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        RowLayout {
                            spacing: 8
                            Text {
                                text: card.platform
                                font: Theme.titleSmall.font
                                color: Theme.text
                            }
                            Rectangle {
                                visible: card.current
                                implicitWidth: pill.implicitWidth + 12
                                implicitHeight: pill.implicitHeight + 4
                                radius: height / 2
                                color: Theme.brandContainer
                                Text {
                                    id: pill
                                    anchors.centerIn: parent
                                    text: "当前设备"
                                    font: Theme.labelSmall.font
                                    color: Theme.brand
                                }
                            }
                        }
                        Text {
                            Layout.fillWidth: true
                            text: card.subtitle
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            wrapMode: Text.WrapAnywhere
                            font: Theme.bodySmall.font
                            color: Theme.secondaryText
                        }
                    }
                    TextButton {
                        objectName: "e2ee-device-action-" + card.deviceId
                        text: card.current ? "重置" : "撤销"
                        tone: card.current ? Theme.brand : Theme.error
                        enabled: !page.controller.busy
                        onClicked: {
                            confirm.row = card.index
                            confirm.title = page.controller.confirmTitle(card.index)
                            confirm.text = page.controller.confirmText(card.index)
                            confirm.actionText = page.controller.confirmAction(card.index)
                            confirm.open()
                        }
                    }
                }
            }
        }
    }

    ConfirmDialog {
        id: confirm
        objectName: "e2ee-device-dialog"
        property int row: -1
        onAccepted: page.controller.revokeAt(row)
    }
}
