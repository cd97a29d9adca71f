import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "充值金币": the recharge rules, the preset amounts and the own amount, the coins it
// brings, the pay button and the recent recharge orders with their operations.
Rectangle {
    id: page
    required property CoinRechargeState controller
    objectName: "coin-recharge-page"
    color: Theme.background

    PageHeader {
        id: appBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "充值金币"
        scrolled: scroller.contentY > 0
        onBack: page.controller.leave()
    }

    Flickable {
        id: scroller
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: column.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.DragOverBounds
        ScrollBar.vertical: ScrollBar {}
        onDragEnded: if (contentY < -64) page.controller.pullRefresh()

        ColumnLayout {
            id: column
            y: 8
            width: Math.min(scroller.width - 40, 640)
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 14

            WalletPanel {
                Layout.fillWidth: true
                RowLayout {
                    width: parent.width
                    spacing: 16
                    WalletCoin { diameter: 56 }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        Text {
                            text: "每一份金币，都有用处"
                            font: Theme.titleMedium.font
                            color: Theme.text
                        }
                        Text {
                            objectName: "coin-recharge-rate"
                            Layout.fillWidth: true
                            text: page.controller.rateLine
                            wrapMode: Text.Wrap
                            font: Theme.bodySmall.font
                            color: Theme.secondaryText
                        }
                    }
                }
            }

            BusySpinner {
                Layout.alignment: Qt.AlignHCenter
                visible: page.controller.loading
            }

            ColumnLayout {
                Layout.fillWidth: true
                visible: page.controller.errorText !== ""
                spacing: 6
                Text {
                    objectName: "coin-recharge-error"
                    Layout.fillWidth: true
                    text: page.controller.errorText
                    wrapMode: Text.Wrap
                    font: Theme.bodyMedium.font
                    color: Theme.error
                }
                TextButton {
                    text: "重新加载"
                    onClicked: page.controller.reload()
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                visible: page.controller.hasConfig
                spacing: 14

                Text {
                    text: "选择充值金额"
                    font: Theme.titleSmall.font
                    color: Theme.text
                }
                GridLayout {
                    Layout.fillWidth: true
                    columns: 2
                    columnSpacing: 12
                    rowSpacing: 12
                    Repeater {
                        model: page.controller.presets
                        Rectangle {
                            id: tile
                            required property int index
                            required property string label
                            required property string coins
                            required property bool selected
                            objectName: "coin-recharge-preset:" + index
                            Layout.fillWidth: true
                            implicitHeight: 76
                            radius: 18
                            color: selected ? Theme.brandContainer : Theme.surface
                            border.width: selected ? 1.5 : 1
                            border.color: selected ? Theme.brand : Theme.withAlpha(Theme.outlineVariant, 0.6)
                            ColumnLayout {
                                anchors.centerIn: parent
                                spacing: 2
                                Text {
                                    Layout.alignment: Qt.AlignHCenter
                                    text: tile.label
                                    font: Theme.titleMedium.font
                                    color: Theme.text
                                }
                                Text {
                                    Layout.alignment: Qt.AlignHCenter
                                    text: tile.coins
                                    font: Theme.bodySmall.font
                                    color: Theme.secondaryText
                                }
                            }
                            MouseArea {
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                enabled: !page.controller.busy
                                onClicked: page.controller.selectPreset(tile.index)
                            }
                        }
                    }
                }
                FilledTextField {
                    objectName: "coin-recharge-amount"
                    Layout.fillWidth: true
                    label: "自定义金额（元）"
                    leadingIcon: "currency_yuan"
                    enabled: !page.controller.busy
                    inputMethodHints: Qt.ImhFormattedNumbersOnly
                    text: page.controller.amountText
                    onTextEdited: page.controller.amountText = text
                }
                WalletPanel {
                    Layout.fillWidth: true
                    padding: 16
                    RowLayout {
                        width: parent.width
                        Text {
                            Layout.fillWidth: true
                            text: "本次预计到账"
                            font: Theme.bodyMedium.font
                            color: Theme.secondaryText
                        }
                        Text {
                            objectName: "coin-recharge-estimate"
                            text: page.controller.estimate
                            font: Theme.titleMedium.font
                            color: Theme.text
                        }
                    }
                }
                FilledButton {
                    objectName: "coin-recharge-pay"
                    Layout.fillWidth: true
                    implicitHeight: 48
                    text: page.controller.payLabel
                    loading: page.controller.busy
                    enabled: page.controller.payEnabled
                    onClicked: page.controller.pay()
                }
                TextButton {
                    objectName: "coin-recharge-resume"
                    Layout.alignment: Qt.AlignHCenter
                    visible: page.controller.hasDraft
                    enabled: !page.controller.busy
                    text: "恢复上次未确认的充值请求"
                    onClicked: page.controller.resumeDraft()
                }

                Text {
                    Layout.topMargin: 8
                    text: "近期充值订单"
                    font: Theme.titleSmall.font
                    color: Theme.text
                }
                Text {
                    visible: page.controller.orders.count === 0
                    text: "暂无充值订单"
                    font: Theme.bodyMedium.font
                    color: Theme.secondaryText
                }
                Repeater {
                    model: page.controller.orders
                    WalletPanel {
                        id: orderPanel
                        required property int index
                        required property string orderId
                        required property string title
                        required property string status
                        required property bool pending
                        required property bool paid
                        objectName: "coin-recharge-order:" + orderId
                        Layout.fillWidth: true
                        padding: 16
                        ColumnLayout {
                            width: parent.width
                            spacing: 4
                            RowLayout {
                                Layout.fillWidth: true
                                Text {
                                    Layout.fillWidth: true
                                    text: orderPanel.title
                                    elide: Text.ElideRight
                                    font: Theme.titleSmall.font
                                    color: Theme.text
                                }
                                Text {
                                    text: orderPanel.status
                                    font: Theme.labelMedium.font
                                    color: Theme.brand
                                }
                            }
                            Text {
                                Layout.fillWidth: true
                                text: orderPanel.orderId
                                elide: Text.ElideMiddle
                                font: Theme.labelSmall.font
                                color: Theme.secondaryText
                            }
                            RowLayout {
                                visible: !orderPanel.paid
                                spacing: 4
                                TextButton {
                                    text: "查询到账"
                                    enabled: !page.controller.busy
                                    onClicked: page.controller.orderAction(orderPanel.index, "query")
                                }
                                TextButton {
                                    visible: orderPanel.pending
                                    text: "继续支付"
                                    enabled: !page.controller.busy
                                    onClicked: page.controller.orderAction(orderPanel.index, "continue")
                                }
                                TextButton {
                                    visible: orderPanel.pending
                                    text: "取消订单"
                                    tone: Theme.secondaryText
                                    enabled: !page.controller.busy
                                    onClicked: page.controller.orderAction(orderPanel.index, "cancel")
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // The method sheet while the controller asks for a method.
    BottomSheet {
        id: methodSheet
        objectName: "coin-recharge-method-sheet"
        visible: Object.keys(page.controller.methodSheet).length > 0
        onClosed: page.controller.chooseMethod("")
        Text {
            text: "确认充值"
            font.family: Theme.titleLarge.font.family
            font.pixelSize: 20
            font.bold: true
            color: Theme.text
        }
        Text {
            Layout.fillWidth: true
            text: page.controller.methodSheet.line || ""
            wrapMode: Text.Wrap
            font: Theme.bodyMedium.font
            color: Theme.text
        }
        Text {
            Layout.fillWidth: true
            text: "金币到账后可用于商品兑换、动态加热与广告预算。请核对金额后选择支付方式。"
            wrapMode: Text.Wrap
            font.family: Theme.bodySmall.font.family
            font.pixelSize: 12
            color: Theme.secondaryText
        }
        Repeater {
            model: page.controller.methodSheet.methods || []
            ListRow {
                id: methodRow
                required property var modelData
                objectName: "coin-recharge-method:" + modelData.methodId
                Layout.fillWidth: true
                implicitHeight: 56
                title: modelData.name
                leading: Component {
                    PaymentMethodMark { methodId: methodRow.modelData.methodId }
                }
                trailing: Component {
                    Icon {
                        name: "chevron_right"
                        size: 20
                        color: Theme.secondaryText
                    }
                }
                onClicked: page.controller.chooseMethod(modelData.methodId)
            }
        }
    }
}
