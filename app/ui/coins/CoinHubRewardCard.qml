import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// The rewarded brand video: the cover, what it credits, today's count, the watch button
// by the watch state and what a verifying claim offers.
CoinHubSurface {
    id: card
    required property CoinHubState hub
    objectName: "coin-hub-reward-card"
    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        width: card.width
        spacing: 0
        Image {
            Layout.fillWidth: true
            Layout.preferredHeight: width * 9 / 16
            source: "qrc:/qt/qml/Corvena/Ui/assets/brand/reward-cover.jpg"
            sourceSize.width: 960
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 18
            spacing: 8
            CoinHubPill {
                objectName: "coin-hub-reward-pill"
                text: card.hub.pillText
            }
            Text {
                Layout.fillWidth: true
                text: "观看一段，积累一点"
                wrapMode: Text.Wrap
                font: Theme.titleMedium.font
                color: Theme.text
            }
            Text {
                objectName: "coin-hub-reward-text"
                Layout.fillWidth: true
                text: card.hub.cardText
                wrapMode: Text.Wrap
                font: Theme.bodyMedium.font
                color: Theme.secondaryText
            }
            Text {
                objectName: "coin-hub-daily"
                Layout.fillWidth: true
                visible: text.length > 0
                text: card.hub.dailyLine
                font: Theme.bodySmall.font
                color: Theme.secondaryText
            }
            TransientNotice {
                Layout.fillWidth: true
                message: card.hub.statusMessage
            }
            FilledButton {
                objectName: "coin-hub-watch"
                Layout.fillWidth: true
                Layout.topMargin: 4
                implicitHeight: 46
                iconName: card.hub.mainIcon
                text: card.hub.mainLabel
                enabled: card.hub.mainEnabled
                onClicked: card.hub.pressMain()
            }
            RowLayout {
                visible: card.hub.creditedLine !== ""
                spacing: 6
                Icon {
                    name: "check_circle"
                    size: 18
                    color: Theme.brand
                }
                Text {
                    objectName: "coin-hub-credited"
                    text: card.hub.creditedLine
                    font: Theme.bodyMedium.font
                    color: Theme.brand
                }
            }
            TextButton {
                objectName: "coin-hub-stop-waiting"
                Layout.alignment: Qt.AlignHCenter
                visible: card.hub.verifying
                text: "暂不等待，稍后重新观看"
                onClicked: card.hub.cancelPending()
            }
        }
    }
}
