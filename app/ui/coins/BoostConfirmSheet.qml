import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "确认金币支付": the plan, what it costs and leaves, and the button that pays.
// Closing it any other way answers no.
BottomSheet {
    id: sheet
    property PostBoostPageState controller
    property BoostLook look
    objectName: "post-boost-confirm"
    visible: controller ? controller.confirming : false
    maxWidth: 440
    sideGap: 16
    bottomGap: 16
    padding: 20
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: if (controller && controller.confirming) controller.answerConfirm(false)
    columnSpacing: 12
    Text {
        text: "确认金币支付"
        font: Theme.titleMedium.font
        color: Theme.text
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: box.implicitHeight + 24
        radius: 12
        color: Theme.surfaceContainerLow
        ColumnLayout {
            id: box
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 6
            RowLayout {
                spacing: 8
                Text {
                    text: sheet.controller ? sheet.controller.confirmPlan : ""
                    font: Theme.titleSmall.font
                    color: Theme.text
                }
                Rectangle {
                    visible: sheet.controller && sheet.controller.confirmDiscount.length > 0
                    implicitWidth: discount.implicitWidth + 12
                    implicitHeight: discount.implicitHeight + 4
                    radius: height / 2
                    color: Theme.withAlpha(sheet.look.accent, 0.12)
                    Text {
                        id: discount
                        anchors.centerIn: parent
                        text: sheet.controller ? sheet.controller.confirmDiscount : ""
                        font: Theme.labelSmall.font
                        color: sheet.look.accent
                    }
                }
            }
            Repeater {
                model: sheet.controller ? sheet.controller.confirmLines : []
                delegate: Text {
                    required property string modelData
                    text: modelData
                    font: Theme.bodyMedium.font
                    color: Theme.secondaryText
                }
            }
        }
    }
    Text {
        Layout.fillWidth: true
        visible: sheet.controller && sheet.controller.confirmUpgrade.length > 0
        wrapMode: Text.Wrap
        text: sheet.controller ? sheet.controller.confirmUpgrade : ""
        font: Theme.bodySmall.font
        color: sheet.look.accent
    }
    FilledButton {
        objectName: "post-boost-confirm-pay"
        Layout.fillWidth: true
        text: sheet.controller ? sheet.controller.confirmButton : ""
        tone: sheet.look.buttonFill
        contentTone: sheet.look.buttonText
        onClicked: sheet.controller.answerConfirm(true)
    }
}
