import QtQuick
import Corvena.Ui

// One sent attachment: a picture or video frame, a voice bubble or a file
// row, by the tile's kind. The tile state (C++) holds the bytes, loads and
// playback; this lays them out. The media frame fills the size its host
// gives it; the voice bubble and the file row size themselves.
Item {
    id: host
    required property AttachmentTileState tile
    // The frame draws its own corners (a bubble, an album cell).
    property bool embedded: true
    property real radius: 0
    // The time pill on a picture without caption.
    property bool showTime: false
    property string clock
    property string mark
    property string markTooltip
    readonly property bool media: tile.kind === "image" || tile.kind === "video"

    implicitWidth: media ? 0 : content.width
    implicitHeight: media ? 0 : content.height

    Component.onCompleted: tile.attachView()
    Component.onDestruction: tile.detachView()

    Loader {
        anchors.fill: parent
        active: host.media
        sourceComponent: frame
    }
    // Sized by what it shows.
    Loader {
        id: content
        active: !host.media
        sourceComponent: host.tile.kind === "voice" ? voice : file
    }

    Component {
        id: frame
        AttachmentMediaFrame {
            tile: host.tile
            embedded: host.embedded
            radius: host.radius
            showTime: host.showTime
            clock: host.clock
            mark: host.mark
            markTooltip: host.markTooltip
        }
    }
    Component {
        id: voice
        VoiceAttachmentBubble { tile: host.tile }
    }
    Component {
        id: file
        FileAttachmentRow { tile: host.tile }
    }
}
