import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// A modal question with "取消" and one filled action, or a notice with the
// action alone (an empty cancelText). Dismissing answers no.
Popup {
    id: dialog
    property string title
    property string text
    property string cancelText: "取消"
    property string actionText: "确定"
    property color actionTone: Theme.brand
    // Shown between the text and the buttons (a preview of what the action affects); none when null.
    property Component detail: null
    signal accepted()

    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(420, (parent ? parent.width : 420) - 48)
    padding: 24
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    Overlay.modal: DialogScrim {}
    background: DialogSurface {}

    contentItem: ColumnLayout {
        spacing: 12
        Text {
            Layout.fillWidth: true
            text: dialog.title
            wrapMode: Text.Wrap
            font: Theme.titleLarge.font
            color: Theme.text
        }
        Text {
            Layout.fillWidth: true
            text: dialog.text
            wrapMode: Text.Wrap
            font: Theme.bodyMedium.font
            lineHeight: Theme.bodyMedium.lineHeight
            color: Theme.secondaryText
        }
        Loader {
            Layout.fillWidth: true
            active: dialog.detail !== null
            visible: active
            sourceComponent: dialog.detail
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 8
            spacing: 8
            TextButton {
                objectName: "confirm-dialog-no"
                // An empty cancel text leaves the action alone: a notice with one button.
                visible: dialog.cancelText.length > 0
                text: dialog.cancelText
                tone: Theme.secondaryText
                onClicked: dialog.close()
            }
            FilledButton {
                objectName: "confirm-dialog-yes"
                implicitHeight: 44
                text: dialog.actionText
                tone: dialog.actionTone
                onClicked: {
                    dialog.close()
                    dialog.accepted()
                }
            }
        }
    }
}
