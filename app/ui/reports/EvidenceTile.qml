import QtQuick
import Corvena.Ui

// One evidence picture: cropped to the tile, a veil while it uploads or
// after its upload failed, the remove button and the done mark.
Rectangle {
    id: tile
    required property ReportEditorState controller
    required property string imageKey
    required property var image
    required property bool uploading
    required property bool failed
    required property bool ready
    required property string label
    required property int index
    objectName: "report-image-" + index
    radius: 16
    color: Theme.surfaceContainerLow
    clip: true
    Accessible.name: tile.label

    FittedImage {
        anchors.fill: parent
        image: tile.image
        fit: FittedImage.Cover
        radius: 16
    }
    Rectangle {
        anchors.fill: parent
        radius: 16
        visible: tile.uploading || tile.failed
        color: Qt.rgba(0, 0, 0, 0.45)
        BusySpinner {
            anchors.centerIn: parent
            visible: tile.uploading
            width: 26
            height: 26
        }
        Column {
            anchors.centerIn: parent
            visible: tile.failed && !tile.uploading
            spacing: 4
            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "refresh"
                size: 24
                color: "white"
            }
            Text {
                text: "点击重试"
                font: Theme.labelSmall.font
                color: "white"
            }
        }
        TapHandler {
            enabled: tile.failed && tile.controller.editable
            onTapped: tile.controller.retryImage(tile.imageKey)
        }
    }
    Rectangle {
        objectName: "report-image-remove-" + tile.index
        visible: tile.controller.editable
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 6
        width: 26
        height: 26
        radius: 13
        color: Qt.rgba(0, 0, 0, 0.55)
        Icon {
            anchors.centerIn: parent
            name: "close"
            size: 16
            color: "white"
        }
        HintToolTip {
            visible: removeHover.hovered
            text: "移除图片"
        }
        HoverHandler { id: removeHover; cursorShape: Qt.PointingHandCursor }
        TapHandler { onTapped: tile.controller.removeImage(tile.imageKey) }
    }
    Rectangle {
        visible: tile.ready
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 6
        width: 22
        height: 22
        radius: 11
        color: Theme.brand
        Icon {
            anchors.centerIn: parent
            name: "check"
            size: 15
            color: Theme.onBrand
        }
    }
}
