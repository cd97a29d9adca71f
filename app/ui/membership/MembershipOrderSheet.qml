import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "订单详情": one line per fact of the order, and what can be done with it. Answers
// "pay", "cancel", "refresh", or nothing when dismissed.
Popup {
    id: sheet
    required property var details
    property bool busy: false
    property string answer: ""
    signal answered(string answer)

    objectName: "membership-order-sheet"
    modal: true
    focus: true
    x: (parent.width - width) / 2
    y: parent.height - height
    width: Math.min(parent.width, 560)
    height: Math.min(implicitHeight, parent.height)
    padding: 24
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: Qt.callLater(() => sheet.answered(sheet.answer))

    function finish(value) {
        answer = value
        close()
    }

    Overlay.modal: DialogScrim {}
    background: DialogSurface {}

    contentItem: Flickable {
        implicitHeight: body.implicitHeight
        contentHeight: body.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ColumnLayout {
            id: body
            width: parent.width
            spacing: 8
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 36
                implicitHeight: 4
                radius: 2
                color: Theme.withAlpha(Theme.secondaryText, 0.4)
            }
            Text {
                text: "订单详情"
                font: Theme.titleLarge.font
                color: Theme.text
            }
            Repeater {
                model: sheet.details.lines || []
                TextEdit {
                    required property string modelData
                    Layout.fillWidth: true
                    text: modelData
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font: Theme.bodyMedium.font
                    color: Theme.text
                    selectionColor: Theme.withAlpha(Theme.brand, 0.3)
                }
            }
            FilledButton {
                objectName: "membership-order-pay"
                Layout.fillWidth: true
                Layout.topMargin: 8
                implicitHeight: 44
                visible: sheet.details.canPay === true
                enabled: !sheet.busy
                text: "继续支付"
                onClicked: sheet.finish("pay")
            }
            TextButton {
                objectName: "membership-order-refresh"
                Layout.alignment: Qt.AlignHCenter
                text: "刷新订单状态"
                onClicked: sheet.finish("refresh")
            }
            TextButton {
                objectName: "membership-order-cancel"
                Layout.alignment: Qt.AlignHCenter
                visible: sheet.details.canCancel === true
                enabled: !sheet.busy
                tone: Theme.danger
                text: "取消订单"
                onClicked: sheet.finish("cancel")
            }
        }
    }
}
