import QtQuick
import Corvena.Ui

// A file of a message, 260 wide: its icon, name and status line with the
// download or open button; the progress bar and "取消下载" while a download
// runs; "保存到设备" once the bytes are here or the file is large; after a
// failed open the notice and the two ways on.
Column {
    id: row
    required property AttachmentTileState tile
    objectName: "attachment-file-" + tile.attachmentId
    width: 260
    spacing: 6

    Item {
        width: parent.width
        height: 48
        Rectangle {
            anchors.fill: parent
            anchors.margins: -4
            radius: 10
            color: Theme.withAlpha(Theme.brand, rowTap.pressed ? 0.12 : rowHover.hovered && !row.tile.busy ? 0.06 : 0)
        }
        // The document glyph on a tinted square with the file's extension below it.
        Rectangle {
            id: glyph
            width: 42
            height: 42
            anchors.verticalCenter: parent.verticalCenter
            radius: 10
            color: Theme.withAlpha(Theme.brand, 0.14)
            Icon {
                anchors.centerIn: parent
                anchors.verticalCenterOffset: -4
                name: "description"
                size: 22
                color: Theme.brand
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 3
                width: parent.width - 4
                horizontalAlignment: Text.AlignHCenter
                text: {
                    const dot = row.tile.name.lastIndexOf(".")
                    return dot > 0 ? row.tile.name.substring(dot + 1).toUpperCase().substring(0, 4) : ""
                }
                font.pixelSize: 8
                font.weight: Font.Bold
                color: Theme.brand
            }
        }
        Column {
            anchors.left: glyph.right
            anchors.leftMargin: 10
            anchors.right: action.left
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Text {
                objectName: "attachment-file-name"
                width: parent.width
                text: row.tile.name
                font: Theme.labelLarge.font
                color: Theme.text
                elide: Text.ElideMiddle
                wrapMode: Text.WrapAnywhere
                maximumLineCount: 2
            }
            Text {
                objectName: "attachment-file-status"
                width: parent.width
                text: row.tile.statusLine
                font: Theme.bodySmall.font
                color: Theme.secondaryText
                elide: Text.ElideRight
            }
        }
        IconButton {
            id: action
            objectName: "attachment-file-action"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 36
            height: 36
            enabled: !row.tile.busy
            iconName: row.tile.hasBytes ? "open_in_new" : "download"
            tone: Theme.brand
            tooltip: row.tile.hasBytes ? "打开文件" : "下载文件"
            onClicked: row.tile.hasBytes ? row.tile.openFile() : row.tile.download()
        }
        HoverHandler {
            id: rowHover
            cursorShape: row.tile.busy ? Qt.ArrowCursor : Qt.PointingHandCursor
        }
        TapHandler {
            id: rowTap
            enabled: !row.tile.busy
            onTapped: row.tile.openFile()
        }
    }

    LinearProgress {
        objectName: "attachment-file-progress"
        visible: row.tile.busy
        width: parent.width
        height: 3
        value: row.tile.progress
    }
    Item {
        visible: row.tile.busy && row.tile.downloading
        width: parent.width
        height: cancel.implicitHeight - 8
        TextButton {
            id: cancel
            objectName: "attachment-cancel-download"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            height: 32
            text: "取消下载"
            onClicked: row.tile.cancelDownload()
        }
    }
    Item {
        visible: row.tile.canSave
        width: parent.width
        height: 30
        TextButton {
            objectName: "attachment-save"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            height: 32
            text: "保存到设备"
            onClicked: row.tile.save()
        }
    }
    TransientNotice {
        objectName: "attachment-error"
        visible: showing && row.tile.error.length > 0
        width: parent.width
        message: row.tile.error.length > 0 ? row.tile.error + "\u200b".repeat(row.tile.errorSerial % 2) : ""
        Text {
            width: row.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: row.tile.error
            font.pixelSize: 12
            color: Theme.error
        }
    }
    Row {
        visible: row.tile.error.length > 0 && row.tile.kind === "file"
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 6
        TextButton {
            objectName: "attachment-retry-open"
            height: 34
            enabled: !row.tile.busy
            text: "重新打开"
            onClicked: row.tile.openFile()
        }
        TextButton {
            objectName: "attachment-save-fallback"
            height: 34
            enabled: !row.tile.busy
            text: "保存文件"
            onClicked: row.tile.save()
        }
    }
}
