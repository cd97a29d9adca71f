import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "删除动态？": deleting an owner's post; stays open with the failure.
Popup {
    id: dialog
    required property PostManagementDialogState state
    objectName: "post-management-dialog"
    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(480, (parent ? parent.width : 480) - 48)
    padding: 24
    closePolicy: dialog.state && dialog.state.busy ? Popup.NoAutoClose : Popup.CloseOnEscape
    onClosed: if (dialog.state) dialog.state.cancel()

    Overlay.modal: DialogScrim {}
    background: DialogSurface {}

    contentItem: ColumnLayout {
        spacing: 12
        Text {
            Layout.fillWidth: true
            text: "删除动态？"
            wrapMode: Text.Wrap
            font: Theme.titleLarge.font
            color: Theme.text
        }
        Text {
            Layout.fillWidth: true
            text: "删除后动态和评论将不再对其他人显示。此操作无法撤销。"
            wrapMode: Text.Wrap
            font: Theme.bodyMedium.font
            lineHeight: Theme.bodyMedium.lineHeight
            color: Theme.secondaryText
        }
        Text {
            objectName: "post-management-error"
            Layout.fillWidth: true
            visible: text.length > 0
            text: dialog.state ? dialog.state.error : ""
            wrapMode: Text.Wrap
            font: Theme.bodyMedium.font
            color: Theme.error
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
        LinearProgress {
            Layout.fillWidth: true
            visible: dialog.state !== null && dialog.state.busy
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 8
            spacing: 8
            TextButton {
                objectName: "post-management-cancel"
                text: "取消"
                tone: Theme.secondaryText
                enabled: dialog.state !== null && !dialog.state.busy
                onClicked: dialog.state.cancel()
            }
            FilledButton {
                objectName: "post-management-submit"
                implicitHeight: 44
                text: dialog.state ? dialog.state.submitLabel : "删除"
                tone: Theme.danger
                contentTone: Theme.onDanger
                enabled: dialog.state !== null && !dialog.state.busy
                onClicked: dialog.state.submit()
            }
        }
    }
}
