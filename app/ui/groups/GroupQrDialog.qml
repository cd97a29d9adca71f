import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Dialogs
import Corvena.Ui

// "群组二维码": the group's public link as a QR code on a themed card, five
// themes to choose from, and saving the card as a picture.
Popup {
    id: dialog
    objectName: "group-qr-dialog"
    required property GroupQrState controller

    parent: Overlay.overlay
    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(390, (parent ? parent.width : 390) - 40)
    height: Math.min(implicitHeight, (parent ? parent.height : 800) - 48)
    padding: 20
    topPadding: 24
    bottomPadding: 24
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    Overlay.modal: DialogScrim {}
    background: DialogSurface { radius: 28 }

    FileDialog {
        id: saver
        title: "保存二维码"
        fileMode: FileDialog.SaveFile
        defaultSuffix: "png"
        nameFilters: ["PNG 图片 (*.png)"]
        currentFolder: DialogFolders.pictures
        currentFile: DialogFolders.pictures + "/Corvena-group-qr.png"
        onAccepted: dialog.controller.saveTo(selectedFile)
    }

    contentItem: Flickable {
        implicitHeight: panel.implicitHeight
        contentHeight: panel.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        GroupQrPanel {
            id: panel
            width: parent.width
            controller: dialog.controller
            onCloseRequested: dialog.close()
            onSaveRequested: saver.open()
        }
    }
}
