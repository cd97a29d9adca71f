import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvena.Ui

// The share sheet inside the floating action panel: the payload's title,
// the actions it supports, and the progress and failure of the one that
// runs. Every rule is ShareSheetState's.
ColumnLayout {
    id: root
    property FloatingPanelRequest panel
    required property ShareSheetState sheet
    objectName: "share-sheet"
    spacing: 2

    Connections {
        target: root.sheet
        function onSaveRequested(fileName) {
            saveDialog.selectedFile = DialogFolders.documents + "/" + encodeURIComponent(fileName)
            saveDialog.open()
        }
        function onChanged() {
            if (root.sheet.picker !== null && !pickerPage.opened)
                pickerPage.open()
            else if (root.sheet.picker === null && pickerPage.opened)
                pickerPage.close()
            if (root.sheet.confirmOpen && !confirm.opened)
                confirm.open()
        }
    }

    Text {
        objectName: "share-sheet-title"
        Layout.fillWidth: true
        Layout.leftMargin: 20
        Layout.rightMargin: 20
        Layout.topMargin: 8
        Layout.bottomMargin: 8
        text: root.sheet.title
        elide: Text.ElideRight
        maximumLineCount: 1
        font.pixelSize: Theme.titleSmall.font.pixelSize
        font.weight: Font.DemiBold
        color: Theme.text
    }
    Rectangle {
        Layout.fillWidth: true
        Layout.bottomMargin: 4
        implicitHeight: 1
        color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
    }

    Repeater {
        model: root.sheet.actions
        delegate: T.AbstractButton {
            id: row
            required property var modelData
            objectName: "share-action-" + modelData.key
            Layout.fillWidth: true
            implicitHeight: 52
            leftPadding: 20
            rightPadding: 20
            hoverEnabled: true
            enabled: !root.sheet.busy
            opacity: enabled ? 1 : 0.5
            Accessible.role: Accessible.Button
            Accessible.name: modelData.title
            onClicked: root.sheet.run(modelData.key)
            background: Rectangle {
                anchors.fill: parent
                anchors.leftMargin: 6
                anchors.rightMargin: 6
                radius: 14
                color: Theme.withAlpha(Theme.text, row.down ? Theme.splashOpacity
                                                   : row.hovered || row.visualFocus ? Theme.hoverOpacity : 0)
                FocusRing { cornerRadius: 14; visible: row.visualFocus }
            }
            contentItem: RowLayout {
                spacing: 14
                Text {
                    Layout.fillWidth: true
                    text: row.modelData.title
                    font: Theme.bodyLarge.font
                    color: Theme.text
                }
                Icon {
                    name: row.modelData.icon
                    size: 22
                    color: Theme.brand
                }
            }
        }
    }

    // While the picker or the confirmation waits for the user nothing is being prepared.
    ColumnLayout {
        visible: root.sheet.busy && !root.sheet.waiting
        Layout.fillWidth: true
        Layout.leftMargin: 20
        Layout.rightMargin: 20
        Layout.topMargin: 6
        spacing: 6
        LinearProgress {
            Layout.fillWidth: true
            implicitHeight: 3
        }
        Text {
            objectName: "share-preparing"
            text: "正在准备…"
            font: Theme.labelMedium.font
            color: Theme.secondaryText
        }
    }
    TextButton {
        objectName: "share-cancel"
        visible: root.sheet.preparing
        Layout.alignment: Qt.AlignHCenter
        text: root.sheet.cancelLabel
        onClicked: root.sheet.cancel()
    }
    TransientNotice {
        objectName: "share-error"
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 4
        message: root.sheet.error
    }
    Item { implicitHeight: 6 }

    ConfirmDialog {
        id: confirm
        objectName: "share-confirm"
        parent: Overlay.overlay
        // Parented to the overlay, it can outlive the sheet's controller by a frame.
        title: root.sheet ? root.sheet.confirmTitle : ""
        text: root.sheet ? root.sheet.title : ""
        actionText: "发送"
        detail: Component {
            Rectangle {
                objectName: "share-confirm-preview"
                implicitHeight: previewRow.implicitHeight + 20
                radius: 12
                color: Theme.surfaceContainerLow
                RowLayout {
                    id: previewRow
                    anchors.fill: parent
                    anchors.margins: 10
                    spacing: 10
                    SocialImageView {
                        objectName: "share-confirm-picture"
                        visible: root.sheet !== null && root.sheet.previewSource.length > 0
                        Layout.preferredWidth: 56
                        Layout.preferredHeight: 56
                        source: root.sheet ? root.sheet.previewSource : ""
                        repository: root.sheet ? root.sheet.repository : null
                        radius: 8
                    }
                    Text {
                        objectName: "share-confirm-text"
                        Layout.fillWidth: true
                        text: root.sheet ? root.sheet.preview : ""
                        wrapMode: Text.WrapAnywhere
                        maximumLineCount: 3
                        elide: Text.ElideRight
                        font: Theme.bodySmall.font
                        color: Theme.text
                    }
                }
            }
        }
        onAccepted: root.sheet.answerConfirm(true)
        onClosed: Qt.callLater(() => root.sheet.answerConfirm(false))
    }

    FileDialog {
        id: saveDialog
        title: "保存文件"
        fileMode: FileDialog.SaveFile
        currentFolder: DialogFolders.documents
        onAccepted: root.sheet.answerSave(selectedFile)
        onRejected: root.sheet.answerSave("")
    }

    // The window's pages below its title bar: the panel layer that holds the sheet.
    readonly property Item pageArea: {
        for (let item = root.parent; item; item = item.parent) {
            if (item.objectName === "floating-panel-layer")
                return item
        }
        return Overlay.overlay
    }

    // "选择聊天", over the window's pages; the title bar stays in view and usable.
    Popup {
        id: pickerPage
        objectName: "share-target-popup"
        parent: root.pageArea
        x: 0
        y: 0
        width: parent ? parent.width : 0
        height: parent ? parent.height : 0
        padding: 0
        modal: false
        focus: true
        closePolicy: Popup.CloseOnEscape
        background: null
        onClosed: if (root.sheet.picker !== null) root.sheet.picker.back()
        contentItem: Loader {
            active: root.sheet.picker !== null
            sourceComponent: ShareTargetPage {
                picker: root.sheet.picker
            }
        }
    }
}
