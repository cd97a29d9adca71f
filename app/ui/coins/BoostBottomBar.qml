import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// The price with its saving, the expiry or the shortfall, and the main button.
Rectangle {
    id: bar
    property PostBoostPageState controller
    property BoostLook look
    objectName: "post-boost-bar"
    implicitHeight: 76
    color: Theme.surface

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 1
        color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity + 0.4)
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        spacing: 16
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            RowLayout {
                spacing: 8
                Text {
                    objectName: "post-boost-price"
                    text: bar.controller.barPrice
                    font: Theme.titleLarge.font
                    color: Theme.text
                }
                Rectangle {
                    visible: bar.controller.barSaving.length > 0
                    implicitWidth: saving.implicitWidth + 12
                    implicitHeight: saving.implicitHeight + 4
                    radius: 6
                    color: Theme.withAlpha(bar.look.accent, Theme.dark ? 0.18 : 0.10)
                    Text {
                        id: saving
                        anchors.centerIn: parent
                        text: bar.controller.barSaving
                        font: Theme.labelSmall.font
                        color: bar.look.accent
                    }
                }
            }
            Text {
                objectName: "post-boost-detail"
                Layout.fillWidth: true
                text: bar.controller.barDetail
                elide: Text.ElideRight
                maximumLineCount: 1
                font: Theme.bodySmall.font
                color: bar.controller.shortOfCoins ? Theme.error : Theme.secondaryText
            }
        }
        FilledButton {
            objectName: "post-boost-pay"
            Layout.preferredWidth: 160
            text: bar.controller.buttonText
            loading: bar.controller.paying
            enabled: bar.controller.buttonEnabled
            tone: bar.controller.shortOfCoins ? Theme.inverseSurface : bar.look.buttonFill
            contentTone: bar.controller.shortOfCoins ? Theme.onInverseSurface : bar.look.buttonText
            onClicked: bar.controller.payTapped()
        }
    }
}
