import QtQuick
import QtQuick.Controls
import Corvena.Ui

// A sticker in a grid: a tap chooses it (or previews it when nothing
// chooses), a long press or a right click previews it.
Item {
    id: cell
    property QtObject repository: null
    property var sticker: ({})
    property bool selectable: true
    signal chosen(var sticker)
    signal previewRequested(var sticker)

    objectName: "sticker-cell-" + (sticker && sticker.id ? sticker.id : "")
    implicitWidth: 96
    implicitHeight: 96

    Rectangle {
        anchors.fill: parent
        anchors.margins: 2
        radius: 16
        color: tap.pressed ? Theme.withAlpha(Theme.text, Theme.splashOpacity)
             : hover.hovered ? Theme.withAlpha(Theme.text, Theme.hoverOpacity) : "transparent"
        Behavior on color { ColorAnimation { duration: Theme.motion(120) } }
    }

    AnimatedSticker {
        id: visual
        objectName: "sticker-image"
        anchors.fill: parent
        anchors.margins: 7
        size: Math.min(cell.width, cell.height) - 14
        repository: cell.repository
        sticker: cell.sticker
        scale: tap.pressed ? 0.94 : 1
        Behavior on scale { NumberAnimation { duration: Theme.motion(120); easing.type: Easing.OutCubic } }
    }

    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler {
        id: tap
        onTapped: cell.selectable ? cell.chosen(cell.sticker) : cell.previewRequested(cell.sticker)
        onLongPressed: cell.previewRequested(cell.sticker)
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: cell.previewRequested(cell.sticker)
    }
    // Made on the first hover and kept after (most cells are never pointed at).
    FirstUseLoader {
        id: tip
        wanted: hover.hovered
        sourceComponent: HintToolTip {
            parent: cell
            visible: tip.wanted
            delay: 600
            text: cell.sticker && cell.sticker.emoji ? cell.sticker.emoji : "贴纸"
        }
    }
    Accessible.role: Accessible.Button
    Accessible.name: cell.sticker && cell.sticker.emoji ? cell.sticker.emoji : "贴纸"
}
