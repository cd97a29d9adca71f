import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// While a recalled attachment is rebuilt for its preview: a spinner, what
// happens and how far the download got. Neither the scrim nor Escape closes it.
Popup {
    id: dialog
    objectName: "reedit-progress"
    required property ChatPageController controller

    visible: controller.reediting
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    padding: 0
    closePolicy: Popup.NoAutoClose

    Overlay.modal: DialogScrim {}
    background: DialogSurface {}

    contentItem: RowLayout {
        spacing: 14
        BusySpinner {
            Layout.leftMargin: 24
            Layout.topMargin: 22
            Layout.bottomMargin: 22
            Layout.alignment: Qt.AlignVCenter
            Layout.preferredWidth: 22
            Layout.preferredHeight: 22
            thickness: 2
        }
        ColumnLayout {
            Layout.minimumWidth: 170
            Layout.rightMargin: 30
            Layout.alignment: Qt.AlignVCenter
            spacing: 3
            Text {
                text: "正在准备原附件…"
                font: Theme.titleSmall.font
                color: Theme.text
            }
            Text {
                objectName: "reedit-progress-line"
                text: dialog.controller.reeditProgressLine
                font: Theme.bodySmall.font
                color: Theme.secondaryText
            }
        }
    }
}
