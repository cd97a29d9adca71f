import QtQuick
import Corvena.Ui

// "取消未付款订单？": `answered(true)` for "取消订单", false for "返回" or any dismissal.
ConfirmDialog {
    id: dialog
    property bool confirmed: false
    signal answered(bool confirmed)

    objectName: "cancel-payment-dialog"
    title: "取消未付款订单？"
    text: "取消后关闭本地付款入口。已经打开的收银台请勿继续付款，实际到账仍会核验记录。"
    cancelText: "返回"
    actionText: "取消订单"
    onAboutToShow: confirmed = false
    onAccepted: confirmed = true
    onClosed: Qt.callLater(() => dialog.answered(dialog.confirmed))
}
