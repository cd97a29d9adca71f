import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The redemption of one product: its price, the delivery address for goods that are
// shipped, the error of a failed confirmation, and the confirmation.
Popup {
    id: dialog
    required property RewardShopState controller
    objectName: "reward-redeem-dialog"
    parent: Overlay.overlay
    modal: true
    visible: controller.dialogOpen
    anchors.centerIn: parent
    width: Math.min(parent.width - 48, 440)
    padding: 24
    // A tap outside does not close it; Escape cancels like "取消".
    closePolicy: Popup.CloseOnEscape
    onClosed: if (dialog.controller.dialogOpen) dialog.controller.cancelRedeem()
    Overlay.modal: DialogScrim {}
    background: DialogSurface {}
    contentItem: ColumnLayout {
        spacing: 12
        Text {
            objectName: "reward-redeem-title"
            Layout.fillWidth: true
            text: dialog.controller.dialogTitle
            wrapMode: Text.Wrap
            font: Theme.titleLarge.font
            color: Theme.text
        }
        Text {
            objectName: "reward-redeem-price"
            text: dialog.controller.dialogPrice
            font: Theme.titleMedium.font
            color: Theme.brand
        }
        FilledTextField {
            objectName: "reward-redeem-recipient"
            visible: dialog.controller.dialogPhysical
            Layout.fillWidth: true
            label: "收件人"
            maximumLength: 80
            enabled: !dialog.controller.submitting
            text: dialog.controller.recipient
            onTextEdited: dialog.controller.recipient = text
        }
        FilledTextField {
            objectName: "reward-redeem-phone"
            visible: dialog.controller.dialogPhysical
            Layout.fillWidth: true
            label: "联系电话"
            maximumLength: 80
            inputMethodHints: Qt.ImhDialableCharactersOnly
            enabled: !dialog.controller.submitting
            text: dialog.controller.phone
            onTextEdited: dialog.controller.phone = text
        }
        TextArea {
            objectName: "reward-redeem-address"
            visible: dialog.controller.dialogPhysical
            Layout.fillWidth: true
            Layout.preferredHeight: 88
            placeholderText: "收货地址"
            placeholderTextColor: Theme.secondaryText
            wrapMode: TextEdit.Wrap
            font: Theme.bodyLarge.font
            color: Theme.text
            enabled: !dialog.controller.submitting
            text: dialog.controller.address
            onTextChanged: {
                if (text.length > 500)
                    text = text.substring(0, 500)
                if (text !== dialog.controller.address)
                    dialog.controller.address = text
            }
            background: Rectangle {
                radius: 16
                color: Theme.withAlpha(Theme.inputFill, Theme.inputFillOpacity)
                border.width: 1
                border.color: Theme.withAlpha(Theme.hairline, 0.5)
            }
        }
        TransientNotice {
            objectName: "reward-redeem-error"
            Layout.fillWidth: true
            message: dialog.controller.dialogError
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 8
            Item { Layout.fillWidth: true }
            TextButton {
                objectName: "reward-redeem-cancel"
                text: "取消"
                enabled: !dialog.controller.submitting
                onClicked: dialog.controller.cancelRedeem()
            }
            FilledButton {
                objectName: "reward-redeem-confirm"
                implicitHeight: 44
                text: dialog.controller.submitting ? "提交中" : "确认兑换"
                enabled: !dialog.controller.submitting
                onClicked: dialog.controller.confirmRedeem()
            }
        }
    }
}
