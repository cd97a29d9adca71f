import QtQuick
import QtQuick.Window
import Corvena.Ui

// The pinned bar's small picture of a pinned picture, video or sticker,
// drawn from the attachment's tile (cache first, else downloaded). It takes
// no pointer input: the bar's tap stays the bar's.
Rectangle {
    id: thumb
    required property AttachmentTileState tile
    readonly property bool video: tile.kind === "video"
    objectName: "pinned-thumbnail"
    implicitWidth: 34
    implicitHeight: 34
    radius: 7
    clip: true
    color: video ? "#1F3347" : Theme.withAlpha(Theme.secondaryText, Theme.dark ? 0.18 : 0.12)

    Binding {
        target: thumb.tile
        property: "decodeWidth"
        value: Math.ceil(thumb.width * Screen.devicePixelRatio)
    }
    Component.onCompleted: tile.attachView()
    Component.onDestruction: tile.detachView()

    FittedImage {
        objectName: "pinned-thumbnail-picture"
        anchors.fill: parent
        visible: thumb.tile.hasPicture
        image: thumb.tile.picture
        fit: thumb.tile.kind === "sticker" ? FittedImage.Contain : FittedImage.Cover
        radius: thumb.radius
        opacity: thumb.tile.hasPicture ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: Theme.motion(180) } }
    }
    // Until the picture is in (or when none comes): the kind's glyph.
    Icon {
        anchors.centerIn: parent
        visible: !thumb.tile.hasPicture && !thumb.video
        name: thumb.tile.kind === "sticker" ? "sentiment_satisfied" : "image"
        size: 18
        color: Theme.withAlpha(Theme.secondaryText, 0.7)
    }
    Rectangle {
        anchors.centerIn: parent
        visible: thumb.video
        width: 18
        height: 18
        radius: 9
        color: Qt.rgba(0, 0, 0, 0.45)
        Icon {
            anchors.centerIn: parent
            anchors.horizontalCenterOffset: 0.5
            name: "play_arrow"
            size: 14
            color: "white"
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: thumb.radius
        color: "transparent"
        border.width: 0.75
        border.color: Theme.withAlpha(Theme.hairline, Theme.dark ? 0.35 : 0.25)
    }
}
