import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "金币兑换": the catalogue as a grid of product cards, the redemption dialog and the
// account's redemption orders.
Rectangle {
    id: page
    required property RewardShopState controller
    objectName: "reward-shop-page"
    color: Theme.background

    PageHeader {
        id: appBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "金币兑换"
        scrolled: scroller.contentY > 0
        onBack: page.controller.leave()
    }

    BusySpinner {
        anchors.centerIn: parent
        visible: page.controller.loading
    }
    TextButton {
        objectName: "reward-shop-retry"
        anchors.centerIn: parent
        visible: !page.controller.loading && page.controller.failed
        text: "加载失败，重试"
        onClicked: page.controller.reload()
    }

    Flickable {
        id: scroller
        objectName: "reward-shop-list"
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: !page.controller.loading && !page.controller.failed
        contentHeight: column.implicitHeight + 8 + 24
        clip: true
        boundsBehavior: Flickable.DragOverBounds
        ScrollBar.vertical: ScrollBar {}
        onDragEnded: if (contentY < -64) page.controller.reload()

        ColumnLayout {
            id: column
            y: 8
            x: (scroller.width - width) / 2
            width: Math.min(scroller.width - 32, 720)
            spacing: 14

            Text {
                objectName: "reward-shop-empty"
                visible: page.controller.productsEmpty
                Layout.alignment: Qt.AlignHCenter
                text: "暂无上架商品"
                font: Theme.bodyMedium.font
                color: Theme.secondaryText
            }

            ColumnLayout {
                Layout.fillWidth: true
                visible: !page.controller.productsEmpty
                spacing: 14
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: bannerRow.implicitHeight + 36
                    radius: 22
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: Theme.brandContainer }
                        GradientStop { position: 1; color: Theme.withAlpha(Theme.secondaryAccent, 0.25) }
                    }
                    RowLayout {
                        id: bannerRow
                        x: 20
                        y: 18
                        width: parent.width - 40
                        spacing: 14
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 4
                            Text {
                                Layout.fillWidth: true
                                text: "每一份积累，都有惊喜"
                                wrapMode: Text.Wrap
                                font: Theme.titleMedium.font
                                color: Theme.text
                            }
                            Text {
                                Layout.fillWidth: true
                                text: "用金币兑换喜欢的好物与专属权益"
                                wrapMode: Text.Wrap
                                font: Theme.bodySmall.font
                                color: Theme.secondaryText
                            }
                        }
                        WalletCoin { diameter: 48 }
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        Layout.fillWidth: true
                        text: "精选兑换"
                        font: Theme.titleSmall.font
                        color: Theme.text
                    }
                    Text {
                        objectName: "reward-shop-count"
                        text: page.controller.productCount
                        font: Theme.bodySmall.font
                        color: Theme.secondaryText
                    }
                }
                GridLayout {
                    id: grid
                    Layout.fillWidth: true
                    columns: 2
                    columnSpacing: 12
                    rowSpacing: 12
                    readonly property real tileWidth: Math.floor((column.width - columnSpacing) / 2)
                    Repeater {
                        model: page.controller.products
                        RewardShopProductCard {
                            Layout.preferredWidth: grid.tileWidth
                            Layout.preferredHeight: grid.tileWidth * 0.72 + 195
                            repository: page.controller.repository
                            onRedeem: (row) => page.controller.openRedeem(row)
                        }
                    }
                }
            }

            Text {
                Layout.topMargin: 8
                text: "我的兑换订单"
                font: Theme.titleSmall.font
                color: Theme.text
            }
            Text {
                objectName: "reward-shop-no-orders"
                visible: page.controller.ordersEmpty
                text: "暂无兑换记录"
                font: Theme.bodyMedium.font
                color: Theme.secondaryText
            }
            Repeater {
                model: page.controller.orders
                ListRow {
                    id: orderRow
                    required property int index
                    required property string orderTitle
                    required property string line
                    required property string fulfillment
                    objectName: "reward-shop-order:" + index
                    Layout.fillWidth: true
                    implicitHeight: 72
                    title: orderRow.orderTitle
                    subtitle: orderRow.line + "\n" + orderRow.fulfillment
                    leading: Component {
                        Rectangle {
                            implicitWidth: 40
                            implicitHeight: 40
                            radius: 14
                            color: Theme.withAlpha(Theme.brandContainer, 0.6)
                            Icon {
                                anchors.centerIn: parent
                                name: "redeem"
                                size: 20
                                color: Theme.brand
                            }
                        }
                    }
                    onClicked: page.controller.openOrder(orderRow.index)
                }
            }
        }
    }

    RewardRedeemDialog {
        controller: page.controller
    }

    // "订单详情".
    Popup {
        id: orderDialog
        objectName: "reward-shop-order-detail"
        parent: Overlay.overlay
        modal: true
        visible: Object.keys(page.controller.orderDetail).length > 0
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 400)
        padding: 24
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: if (Object.keys(page.controller.orderDetail).length > 0) page.controller.closeOrder()
        Overlay.modal: DialogScrim {}
        background: DialogSurface {}
        contentItem: ColumnLayout {
            spacing: 10
            Text {
                text: "订单详情"
                font: Theme.titleLarge.font
                color: Theme.text
            }
            TextEdit {
                Layout.fillWidth: true
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                text: page.controller.orderDetail.orderId || ""
                font: Theme.bodyMedium.font
                color: Theme.text
                selectionColor: Theme.withAlpha(Theme.brand, 0.3)
            }
            Text {
                text: page.controller.orderDetail.label || ""
                font: Theme.bodyMedium.font
                color: Theme.brand
            }
            Text {
                Layout.fillWidth: true
                text: page.controller.orderDetail.fulfillment || ""
                wrapMode: Text.Wrap
                font: Theme.bodyMedium.font
                color: Theme.secondaryText
            }
            TextButton {
                Layout.alignment: Qt.AlignRight
                text: "关闭"
                onClicked: page.controller.closeOrder()
            }
        }
    }
}
