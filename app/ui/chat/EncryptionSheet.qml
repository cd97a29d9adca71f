import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// Explains end-to-end encryption of a direct chat and switches it for the
// messages sent from now on.
Popup {
    id: sheet
    objectName: "chat-encryption-sheet"
    required property ChatPageController controller
    readonly property bool encrypted: controller.encrypted

    parent: Overlay.overlay
    modal: true
    focus: true
    anchors.centerIn: parent
    width: Math.min(440, (parent ? parent.width : 440) - 48)
    padding: 28
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    Overlay.modal: DialogScrim {}
    background: DialogSurface {}

    contentItem: ColumnLayout {
        spacing: 14
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 76
            implicitHeight: 76
            radius: 38
            scale: sheet.opened ? 1 : 0.88
            Behavior on scale { NumberAnimation { duration: Theme.motion(240); easing.type: Easing.OutCubic } }
            gradient: Gradient {
                GradientStop { position: 0; color: Theme.brand }
                GradientStop { position: 1; color: Theme.tertiaryAccent }
            }
            Icon {
                anchors.centerIn: parent
                name: sheet.encrypted ? "lock" : "shield"
                size: 36
                color: Theme.onBrand
            }
        }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: sheet.encrypted ? "端到端加密已开启" : "开启端到端加密"
            font.pixelSize: 21
            font.weight: Font.ExtraBold
            color: Theme.text
        }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: sheet.encrypted ? "关闭后仅影响之后发送的消息。此前的加密消息仍保持端到端加密。"
                                  : "开启后，后续私聊内容只由你们的已注册设备读取。无需对方在线或先完成更新；对方更新并打开 Corvena 注册设备后，才能接收加密消息。此前的普通消息不会追溯加密。"
            font: Theme.bodyMedium.font
            lineHeight: Theme.bodyMedium.lineHeight
            color: Theme.secondaryText
        }
        FilledButton {
            objectName: "chat-encryption-switch"
            Layout.fillWidth: true
            Layout.topMargin: 6
            iconName: sheet.encrypted ? "lock_open" : "lock"
            text: sheet.encrypted ? "关闭之后消息的加密" : "为之后的消息开启"
            onClicked: {
                sheet.controller.setEncryption(!sheet.encrypted)
                sheet.close()
            }
        }
        TextButton {
            Layout.alignment: Qt.AlignHCenter
            text: "暂不更改"
            tone: Theme.secondaryText
            onClicked: sheet.close()
        }
    }
}
