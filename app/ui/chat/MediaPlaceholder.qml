import QtQuick
import Corvena.Ui

// Where a message's picture goes, at its ratio; the image view takes this
// place. A picture without caption carries its time on a dark pill.
Rectangle {
    id: media
    property bool showTime: false
    property string clock
    property string mark
    property string markTooltip
    // The picture's bytes; without them (a video) the place keeps its glyph.
    property var imageSource: null
    color: imageSource ? "transparent" : Theme.withAlpha(Theme.secondaryText, 0.14)

    Icon {
        anchors.centerIn: parent
        visible: !media.imageSource
        name: "image"
        size: 30
        color: Theme.withAlpha(Theme.secondaryText, 0.6)
    }
    SocialImageView {
        objectName: "picture"
        anchors.fill: parent
        visible: media.imageSource !== null
        byteSource: media.imageSource
        fit: FittedImage.Cover
        radius: media.radius
    }
    Rectangle {
        visible: media.showTime
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 8
        width: pill.width + 12
        height: 18
        radius: 9
        color: Qt.rgba(0, 0, 0, 0.45)
        MessageTrailer {
            id: pill
            anchors.centerIn: parent
            clock: media.clock
            mark: media.mark
            tooltip: media.markTooltip
            onMedia: true
        }
    }
}
