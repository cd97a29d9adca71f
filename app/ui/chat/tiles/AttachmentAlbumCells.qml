import QtQuick
import Corvena.Ui

// The album of a pending upload: each part's picture in the album's cells,
// with a round mark in the middle while it uploads (check, error or its own
// progress).
Item {
    id: album
    property var parts: []
    property bool showMarks: false
    readonly property var cells: AlbumGeometry.cells(parts.length, width, height)

    Repeater {
        model: album.cells.length
        Rectangle {
            required property int index
            readonly property rect cell: album.cells[index]
            readonly property var part: album.parts[index] || ({})
            objectName: "pending-part-" + index
            x: cell.x
            y: cell.y
            width: cell.width
            height: cell.height
            radius: 6
            clip: true
            color: Theme.withAlpha(Theme.secondaryText, 0.12)
            FittedImage {
                id: cellPicture
                anchors.fill: parent
                visible: !!parent.part.hasPicture
                fit: FittedImage.Cover
                radius: 6
                Binding {
                    target: cellPicture
                    property: "image"
                    value: cellPicture.parent.part.picture ? cellPicture.parent.part.picture.image : undefined
                    when: !!cellPicture.parent.part.hasPicture
                }
            }
            Column {
                anchors.centerIn: parent
                visible: !parent.part.hasPicture
                Icon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "image"
                    size: 26
                    color: Theme.brand
                }
                Text {
                    text: "图片"
                    font: Theme.labelSmall.font
                    color: Theme.secondaryText
                }
            }
            Rectangle {
                visible: album.showMarks && (parent.part.mark || "").length > 0
                anchors.centerIn: parent
                width: 30
                height: 30
                radius: 15
                color: Qt.rgba(0, 0, 0, 0.5)
                Icon {
                    anchors.centerIn: parent
                    visible: parent.parent.part.mark === "check" || parent.parent.part.mark === "error"
                    name: parent.parent.part.mark === "check" ? "check" : "error_outline"
                    size: 18
                    color: parent.parent.part.mark === "error" ? "#FFB4AB" : "white"
                }
                BusySpinner {
                    anchors.centerIn: parent
                    visible: parent.parent.part.mark === "progress" || parent.parent.part.mark === "spinner"
                    width: 18
                    height: 18
                    thickness: 2
                    colour: "white"
                }
            }
        }
    }
}
