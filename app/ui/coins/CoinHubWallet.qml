import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// The hub's wallet: the gold card with the balance and today's coins, recharge,
// exchange and the ledger, and the latest ledger entries.
ColumnLayout {
    id: wallet
    required property CoinHubState hub
    spacing: 14

    // The gold card keeps its colours in both themes, like the coin.
    Rectangle {
        objectName: "coin-hub-gold-card"
        Layout.fillWidth: true
        implicitHeight: goldColumn.implicitHeight + 44
        radius: 24
        border.width: 1
        border.color: "#EFDBB6"
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: "#FFF8E9" }
            GradientStop { position: 0.5; color: "#FFEFD0" }
            GradientStop { position: 1; color: "#F8E4B5" }
        }
        ColumnLayout {
            id: goldColumn
            x: 22
            y: 22
            width: parent.width - 44
            spacing: 10
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Text {
                    text: "我的金币"
                    font: Theme.titleMedium.font
                    color: "#513B21"
                }
                CoinHubPill {
                    objectName: "coin-hub-chip"
                    text: wallet.hub.chipText
                    tone: "#66FFFFFF"
                    textTone: "#7A5A2E"
                }
                Item { Layout.fillWidth: true }
                WalletCoin { diameter: 54 }
            }
            WalletAmount {
                objectName: "coin-hub-balance"
                Layout.fillWidth: true
                amountText: wallet.hub.balanceText
                color: "#513B21"
            }
            Rectangle {
                implicitWidth: todayLabel.implicitWidth + 24
                implicitHeight: todayLabel.implicitHeight + 12
                radius: 12
                color: "#59FFFFFF"
                Text {
                    id: todayLabel
                    objectName: "coin-hub-today"
                    anchors.centerIn: parent
                    text: "今日获得  " + wallet.hub.todayText + " 金币"
                    font: Theme.bodyMedium.font
                    color: "#7A5A2E"
                }
            }
        }
    }

    FilledButton {
        objectName: "coin-hub-recharge"
        Layout.fillWidth: true
        implicitHeight: 48
        iconName: "add"
        text: "充值金币"
        enabled: wallet.hub.serverBacked
        onClicked: wallet.hub.recharge()
    }

    GridLayout {
        Layout.fillWidth: true
        columns: wallet.width >= 300 ? 2 : 1
        columnSpacing: 12
        rowSpacing: 12
        FilledButton {
            objectName: "coin-hub-exchange"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            implicitHeight: 48
            iconName: "shopping_bag"
            text: "金币兑换"
            enabled: wallet.hub.serverBacked
            onClicked: wallet.hub.exchange()
        }
        FilledButton {
            objectName: "coin-hub-ledger"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            implicitHeight: 48
            iconName: "receipt_long"
            text: "收支记录"
            tone: Theme.brandContainer
            contentTone: Theme.brand
            onClicked: wallet.hub.openHistory()
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 4
        Text {
            Layout.fillWidth: true
            text: "最近流水"
            font: Theme.titleSmall.font
            color: Theme.text
        }
        TextButton {
            objectName: "coin-hub-all"
            text: "查看全部"
            onClicked: wallet.hub.openHistory()
        }
    }

    WalletPanel {
        objectName: "coin-hub-recent"
        Layout.fillWidth: true
        padding: 16
        ColumnLayout {
            width: parent.width
            spacing: 0
            ColumnLayout {
                Layout.fillWidth: true
                visible: wallet.hub.statusMessage !== ""
                spacing: 6
                TransientNotice {
                    Layout.fillWidth: true
                    message: wallet.hub.statusMessage
                }
                Text {
                    visible: wallet.hub.hasOverview
                    text: "当前显示上次获取的数据"
                    font: Theme.bodySmall.font
                    color: Theme.secondaryText
                }
                TextButton {
                    objectName: "coin-hub-reload"
                    text: "重新加载"
                    onClicked: wallet.hub.reload()
                }
            }
            BusySpinner {
                Layout.alignment: Qt.AlignHCenter
                visible: wallet.hub.chipText === "读取中"
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.topMargin: 12
                Layout.bottomMargin: 12
                visible: wallet.hub.history.length === 0 && wallet.hub.statusMessage === ""
                         && wallet.hub.chipText !== "读取中"
                spacing: 6
                Icon {
                    Layout.alignment: Qt.AlignHCenter
                    name: "receipt_long"
                    size: 28
                    color: Theme.secondaryText
                }
                Text {
                    objectName: "coin-hub-empty"
                    Layout.alignment: Qt.AlignHCenter
                    text: wallet.hub.emptyText
                    font: Theme.bodyMedium.font
                    color: Theme.secondaryText
                }
            }
            Repeater {
                model: wallet.hub.history
                ColumnLayout {
                    required property int index
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 0
                    Rectangle {
                        visible: index > 0
                        Layout.fillWidth: true
                        implicitHeight: 1
                        color: Theme.withAlpha(Theme.outlineVariant, 0.6)
                    }
                    WalletHistoryRow {
                        objectName: "coin-hub-history:" + index
                        Layout.fillWidth: true
                        entry: modelData
                    }
                }
            }
        }
    }

    Text {
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        text: "充值与奖励核验后到账，兑换规则以商品页为准。"
        wrapMode: Text.Wrap
        font: Theme.bodySmall.font
        color: Theme.secondaryText
    }
}
