import QtQuick
import QtQuick.Window
import Corvena.Ui

// A picture or a video's frame at the size its host gives: the picture
// covering the frame, an outline glyph until it loads, the play mark of a
// video, the spinner after 180 ms of loading and the video cache badge.
Rectangle {
    id: frame
    required property AttachmentTileState tile
    property bool embedded: true
    property bool showTime: false
    property string clock
    property string mark
    property string markTooltip
    readonly property bool video: tile.kind === "video"
    objectName: "attachment-media-" + tile.attachmentId
    clip: true
    color: video ? "transparent" : Theme.withAlpha(Theme.secondaryText, 0.12)
    gradient: video ? videoGround : null
    Gradient {
        id: videoGround
        orientation: Gradient.Vertical
        GradientStop { position: 0; color: "#29445F" }
        GradientStop { position: 1; color: "#101B29" }
    }
    // Decoded at the frame's width in device pixels (64 to 1024).
    Binding {
        target: frame.tile
        property: "decodeWidth"
        value: Math.ceil(Math.max(1, frame.width) * Screen.devicePixelRatio)
        when: frame.width > 0
    }

    FittedImage {
        objectName: "attachment-picture"
        anchors.fill: parent
        visible: frame.tile.hasPicture
        image: frame.tile.picture
        fit: FittedImage.Cover
        radius: frame.radius
        opacity: frame.tile.hasPicture ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: Theme.motion(180) } }
    }
    // Bytes that are no picture: the quiet surface of a media that loads.
    Rectangle {
        anchors.fill: parent
        visible: frame.tile.pictureBroken && !frame.tile.hasPicture
        radius: frame.radius
        color: Theme.withAlpha(Theme.secondaryText, 0.16)
        Icon {
            anchors.centerIn: parent
            name: "broken_image"
            size: 30
            color: Theme.withAlpha(Theme.secondaryText, 0.7)
        }
    }
    Icon {
        anchors.centerIn: parent
        visible: !frame.tile.hasPicture && !frame.tile.pictureBroken && !(frame.video && !frame.tile.busy)
        name: frame.video ? "photo_camera" : "image"
        size: 36
        color: frame.video ? Qt.rgba(1, 1, 1, 0.55) : Theme.withAlpha(Theme.secondaryText, 0.6)
    }
    // The play mark on a dark disc, so it reads on light frames too.
    Rectangle {
        objectName: "attachment-play"
        anchors.centerIn: parent
        visible: frame.video && !frame.tile.busy
        width: 56
        height: 56
        radius: 28
        color: Qt.rgba(0, 0, 0, hover.hovered ? 0.5 : 0.36)
        border.width: 1.5
        border.color: Qt.rgba(1, 1, 1, 0.7)
        Icon {
            anchors.centerIn: parent
            anchors.horizontalCenterOffset: 2
            name: "play_arrow"
            size: 40
            color: "white"
        }
    }
    BusySpinner {
        objectName: "attachment-spinner"
        anchors.centerIn: parent
        width: 26
        height: 26
        thickness: 2
        colour: frame.video ? "white" : Theme.brand
        visible: frame.tile.showSpinner || (frame.video && frame.tile.busy)
    }
    // The video's cache badge over a 3 px bar.
    Column {
        objectName: "attachment-cache-badge"
        visible: frame.tile.badgeShown
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.leftMargin: 8
        anchors.bottomMargin: frame.embedded && frame.showTime ? 30 : 8
        spacing: 3
        Rectangle {
            width: badgeText.implicitWidth + 12
            height: 18
            radius: 9
            color: Qt.rgba(0, 0, 0, 0.5)
            Text {
                id: badgeText
                objectName: "attachment-cache-text"
                anchors.centerIn: parent
                text: frame.tile.badgeText
                font.pixelSize: 11
                color: "white"
            }
        }
        LinearProgress {
            width: frame.width - 16
            height: 3
            value: frame.tile.badgeProgress
        }
    }
    Rectangle {
        visible: frame.showTime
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
            clock: frame.clock
            mark: frame.mark
            tooltip: frame.markTooltip
            onMedia: true
        }
    }
    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        onTapped: frame.tile.openMedia()
    }
    Accessible.role: Accessible.Button
    Accessible.name: frame.video ? "播放视频" : "查看图片"
}
