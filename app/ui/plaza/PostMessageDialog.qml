import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// A title, a text and "知道了" ("为什么推荐这条动态").
Popup {
    id: dialog
    property string title
    property string text
    signal done()
    objectName: "post-message-dialog"
    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(480, (parent ? parent.width : 480) - 48)
    padding: 24
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: dialog.done()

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
        FilledButton {
            objectName: "post-message-ok"
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 8
            implicitHeight: 44
            text: "知道了"
            onClicked: dialog.close()
        }
    }
}
