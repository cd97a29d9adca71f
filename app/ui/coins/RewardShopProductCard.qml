import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// One product of the reward shop: its picture (or a placeholder), its tag, name,
// description, price and stock, and the redeem button.
Rectangle {
    id: card
    required property int index
    required property string productId
    required property string name
    required property string description
    required property bool physical
    required property string price
    required property bool inStock
    required property string stockLine
    required property string imageUrl
    required property string tag
    property var repository: null
    signal redeem(int row)
    objectName: "reward-shop-product:" + productId
    radius: 20
    color: Theme.surface
    border.width: 1
    border.color: Theme.withAlpha(Theme.outlineVariant, 0.6)
    clip: true

    HoverHandler {
        enabled: card.inStock
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        enabled: card.inStock
        onTapped: card.redeem(card.index)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: width * 0.72
            clip: true
            Rectangle {
                anchors.fill: parent
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Theme.brandContainer }
                    GradientStop { position: 1; color: Theme.withAlpha(Theme.secondaryAccent, 0.3) }
                }
                visible: !picture.shown
                Icon {
                    anchors.centerIn: parent
                    name: card.physical ? "card_giftcard" : "workspace_premium"
                    size: 40
                    color: Theme.brand
                }
            }
            SocialImageView {
                id: picture
                anchors.fill: parent
                visible: card.imageUrl !== "" && shown
                source: card.imageUrl
                repository: card.repository
                fit: FittedImage.Cover
                edge: 300
            }
            CoinHubPill {
                x: 10
                y: 10
                text: card.tag
                tone: Theme.withAlpha(Theme.surface, 0.9)
                textTone: Theme.text
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 12
            spacing: 4
            Text {
                Layout.fillWidth: true
                text: card.name
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font: Theme.titleSmall.font
                color: Theme.text
            }
            Text {
                Layout.fillWidth: true
                text: card.description
                elide: Text.ElideRight
                maximumLineCount: 1
                font: Theme.bodySmall.font
                color: Theme.secondaryText
            }
            Item { Layout.fillHeight: true }
            RowLayout {
                spacing: 4
                WalletCoin { diameter: 18 }
                Text {
                    objectName: "reward-shop-price"
                    text: card.price + " 金币"
                    font: Theme.titleSmall.font
                    color: Theme.text
                }
            }
            Text {
                text: card.stockLine
                font: Theme.labelSmall.font
                color: card.inStock ? Theme.secondaryText : Theme.error
            }
            FilledButton {
                objectName: "reward-shop-redeem:" + card.productId
                Layout.fillWidth: true
                Layout.topMargin: 4
                implicitHeight: 38
                leftPadding: 12
                rightPadding: 12
                text: card.inStock ? "立即兑换" : "已兑完"
                enabled: card.inStock
                onClicked: card.redeem(card.index)
            }
        }
    }
}
