import QtQuick
import QtQuick.Window
import QtMultimedia
import Corvena.Ui

// A picture or video of the conversation over the whole page: the picture
// fitted inside the window, a video playing from its local copy. Escape, a
// click beside the media or the close button ask to leave it.
Rectangle {
    id: viewer
    // The tile whose media is shown; null while closed.
    property AttachmentTileState tile: null
    // Where the video plays from (a local file), once the page found it.
    property url videoSource: ""
    signal closeRequested()
    // The player could not play videoSource.
    signal playbackFailed()
    readonly property bool open: tile !== null
    readonly property bool video: open && tile.kind === "video"
    objectName: "attachment-viewer"
    visible: opacity > 0
    opacity: open ? 1 : 0
    color: Qt.rgba(0, 0, 0, 0.88)
    focus: open
    Behavior on opacity { NumberAnimation { duration: Theme.motion(180) } }

    function close() {
        closeRequested()
    }
    // Plays `location` from its start, also when it is the file that failed before.
    function play(location) {
        videoSource = ""
        videoSource = location
    }
    Keys.onEscapePressed: close()
    onTileChanged: {
        player.stop()
        videoSource = ""
        if (tile && tile.kind === "image")
            picture.image = tile.viewerPicture(Math.ceil(width * Screen.devicePixelRatio))
    }

    TapHandler { onTapped: viewer.close() }

    FittedImage {
        id: picture
        objectName: "attachment-viewer-picture"
        anchors.fill: parent
        anchors.margins: 48
        visible: viewer.open && !viewer.video
        fit: FittedImage.Contain
    }
    MediaPlayer {
        id: player
        source: viewer.videoSource
        videoOutput: output
        audioOutput: AudioOutput {}
        onSourceChanged: if (player.source.toString().length > 0) player.play()
        onErrorOccurred: if (viewer.tile) viewer.playbackFailed()
    }
    VideoOutput {
        id: output
        anchors.fill: parent
        anchors.margins: 48
        visible: viewer.video
        TapHandler {
            onTapped: player.playbackState === MediaPlayer.PlayingState ? player.pause() : player.play()
        }
    }
    BusySpinner {
        anchors.centerIn: parent
        width: 32
        height: 32
        colour: "white"
        visible: viewer.video && viewer.videoSource.toString().length === 0
    }
    IconButton {
        objectName: "attachment-viewer-close"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 12
        iconName: "close"
        tone: "white"
        tooltip: "关闭"
        onClicked: viewer.close()
    }
}
