import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "确认会员套餐": the offer, its period and amount, the coin bonus and the refund note.
// `answered(true)` for "确认并选择支付方式"; "再看看" and any dismissal answer false.
Popup {
    id: dialog
    required property var details
    property bool confirmed: false
    signal answered(bool confirmed)

    objectName: "membership-confirm-dialog"
    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(360 + 48, (parent ? parent.width : 408) - 32)
    padding: 24
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onAboutToShow: confirmed = false
    onClosed: Qt.callLater(() => dialog.answered(dialog.confirmed))

    Overlay.modal: DialogScrim {}
    background: DialogSurface {}

    contentItem: ColumnLayout {
        spacing: 12
        Text {
            Layout.fillWidth: true
            text: "确认会员套餐"
            font: Theme.titleLarge.font
            color: Theme.text
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: offerRow.implicitHeight + 28
            radius: 16
            color: Theme.surfaceContainerLow
            RowLayout {
                id: offerRow
                anchors.fill: parent
                anchors.margins: 14
                spacing: 12
                Icon {
                    name: "workspace_premium"
                    size: 26
                    color: Theme.brand
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        objectName: "membership-confirm-name"
                        Layout.fillWidth: true
                        text: dialog.details.name || ""
                        elide: Text.ElideRight
                        font.family: Theme.titleSmall.font.family
                        font.pixelSize: Theme.titleSmall.font.pixelSize
                        font.bold: true
                        color: Theme.text
                    }
                    Text {
                        text: dialog.details.period || ""
                        font: Theme.bodySmall.font
                        color: Theme.secondaryText
                    }
                }
                Text {
                    objectName: "membership-confirm-amount"
                    text: dialog.details.amount || ""
                    font.family: Theme.titleMedium.font.family
                    font.pixelSize: Theme.titleMedium.font.pixelSize
                    font.weight: Font.ExtraBold
                    color: Theme.text
                }
            }
        }
        Text {
            Layout.fillWidth: true
            visible: text !== ""
            text: dialog.details.bonus || ""
            wrapMode: Text.Wrap
            font: Theme.bodyMedium.font
            color: Theme.brand
        }
        Text {
            Layout.fillWidth: true
            text: dialog.details.note || ""
            wrapMode: Text.Wrap
            font: Theme.bodySmall.font
            color: Theme.secondaryText
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 4
            spacing: 8
            TextButton {
                objectName: "membership-confirm-no"
                text: "再看看"
                tone: Theme.secondaryText
                onClicked: dialog.close()
            }
            FilledButton {
                objectName: "membership-confirm-yes"
                implicitHeight: 44
                text: "确认并选择支付方式"
                onClicked: {
                    dialog.confirmed = true
                    dialog.close()
                }
            }
        }
    }
}
