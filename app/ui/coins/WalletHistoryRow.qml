import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// One coin-ledger entry: a tile with a bag (debit) or a coin stack, the title and the
// detail line, and the signed amount in a 112 px box at the right.
Item {
    id: row
    property var entry: ({})
    readonly property WalletHistoryRowState controller: rowState
    implicitHeight: layout.implicitHeight + 28
    implicitWidth: 360

    WalletHistoryRowState {
        id: rowState
        entry: row.entry
    }

    RowLayout {
        id: layout
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        Rectangle {
            implicitWidth: 43
            implicitHeight: 43
            radius: 14
            color: Theme.withAlpha(Theme.brandContainer, 0.45)
            Icon {
                anchors.centerIn: parent
                name: rowState.debit ? "shopping_bag" : "toll"
                size: 21
                color: Theme.brand
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "wallet-history-title"
                Layout.fillWidth: true
                text: rowState.title
                elide: Text.ElideRight
                font.family: Theme.bodyMedium.font.family
                font.pixelSize: Theme.bodyMedium.font.pixelSize
                font.weight: Font.DemiBold
                color: Theme.text
            }
            Text {
                Layout.fillWidth: true
                visible: text.length > 0
                text: rowState.detail
                wrapMode: Text.Wrap
                font.family: Theme.labelSmall.font.family
                font.pixelSize: 11
                color: Theme.secondaryText
            }
        }
        Text {
            objectName: "wallet-history-amount"
            Layout.preferredWidth: 112
            horizontalAlignment: Text.AlignRight
            text: rowState.amount
            elide: Text.ElideRight
            maximumLineCount: 1
            font.family: Theme.titleSmall.font.family
            font.pixelSize: 16
            font.weight: Font.Bold
            color: rowState.debit ? Theme.text : Theme.brand
        }
    }
}
