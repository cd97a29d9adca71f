import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "你已开通成功" with the membership's name, its end and the coins given; "完成" or a tap
// outside closes it.
Popup {
    id: dialog
    property string text

    objectName: "membership-success-dialog"
    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(380, (parent ? parent.width : 380) - 48)
    padding: 24
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    Overlay.modal: DialogScrim {}
    background: DialogSurface {}

    contentItem: ColumnLayout {
        spacing: 12
        Text {
            Layout.fillWidth: true
            text: "你已开通成功"
            font: Theme.titleLarge.font
            color: Theme.text
        }
        Text {
            objectName: "membership-success-text"
            Layout.fillWidth: true
            text: dialog.text
            wrapMode: Text.Wrap
            font: Theme.bodyMedium.font
            lineHeight: Theme.bodyMedium.lineHeight
            color: Theme.secondaryText
        }
        FilledButton {
            objectName: "membership-success-done"
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 8
            implicitHeight: 44
            text: "完成"
            onClicked: dialog.close()
        }
    }
}
