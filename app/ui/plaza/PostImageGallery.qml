import QtQuick
import QtQuick.Window
import Corvena.Ui

// The media of a post in their grid (PostGalleryModel places the tiles):
// pictures and video posters cover their tiles, a cut grid shows "+N" on
// its last tile, an unavailable medium says so and cannot be opened.
Item {
    id: gallery
    required property PostGalleryModel model
    property var repository: null
    implicitHeight: model.contentHeight
    height: model.contentHeight
    visible: !model.empty

    Binding { target: gallery.model; property: "availableWidth"; value: gallery.width }
    Binding { target: gallery.model; property: "windowWidth"; value: gallery.Window.width }
    Binding { target: gallery.model; property: "windowHeight"; value: gallery.Window.height }

    Repeater {
        model: gallery.model
        Item {
            id: tile
            required property int index
            required property real tileX
            required property real tileY
            required property real tileWidth
            required property real tileHeight
            required property bool available
            required property string source
            required property bool video
            required property int overflow
            required property string label
            required property int mediaIndex
            objectName: "post-media-" + mediaIndex
            x: tileX
            y: tileY
            width: tileWidth
            height: tileHeight
            Accessible.role: available ? Accessible.Button : Accessible.StaticText
            Accessible.name: available ? label : "媒体暂不可用"

            Rectangle {
                anchors.fill: parent
                radius: 10
                color: Theme.surfaceContainerLow
                visible: !tile.available
                Text {
                    anchors.centerIn: parent
                    text: "媒体暂不可用"
                    font: Theme.bodySmall.font
                    color: Theme.secondaryText
                }
            }
            SocialImageView {
                anchors.fill: parent
                visible: tile.available
                source: tile.source
                repository: gallery.repository
                edge: 320
                radius: 10
                fit: FittedImage.Cover
            }
            Rectangle {
                visible: tile.available && tile.video
                anchors.centerIn: parent
                width: 48
                height: 48
                radius: 24
                color: Theme.withAlpha(Theme.inverseSurface, 0.55)
                Icon {
                    anchors.centerIn: parent
                    name: "play_arrow"
                    size: 30
                    color: Theme.onInverseSurface
                }
            }
            Rectangle {
                objectName: "post-media-overflow-" + tile.mediaIndex
                visible: tile.available && tile.overflow > 0
                anchors.fill: parent
                radius: 10
                color: Theme.withAlpha(Theme.inverseSurface, 0.5)
                Text {
                    anchors.centerIn: parent
                    text: "+" + tile.overflow
                    font: Theme.headlineMedium.font
                    color: Theme.onInverseSurface
                }
            }
            HoverHandler {
                enabled: tile.available
                cursorShape: Qt.PointingHandCursor
            }
            TapHandler {
                enabled: tile.available
                onTapped: gallery.model.open(tile.mediaIndex)
            }
        }
    }
}
