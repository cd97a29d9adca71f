import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import QtQuick.Window
import Corvena.Ui

// One video on black: the picture fitted in the middle, a round play button
// while it stands still, and (with the controls shown) a bar at the bottom
// with play, the seek bar, the times and the sound, and on a page of its
// own a top bar with "返回", the title, "更多" and full screen. A tap shows
// or hides the controls (embedded: the opener decides), a double tap plays
// or pauses, a long press or a right click opens the actions. Keys: Space
// plays, Left and Right go 5 s back or ahead, M mutes, F goes full screen,
// Escape leaves the page.
Rectangle {
    id: root
    required property VideoViewerState viewer
    signal closeRequested()
    objectName: "video-viewer"
    color: "black"
    focus: !viewer.embedded

    Component.onCompleted: viewer.start()
    Binding {
        target: root.viewer
        property: "foreground"
        value: Qt.application.state === Qt.ApplicationActive
    }
    Binding {
        target: root.viewer
        property: "window"
        value: root.Window.window
    }
    Binding {
        target: root.viewer.media
        property: "videoOutput"
        value: output.item
        when: root.viewer.media !== null && output.item !== null
    }

    Keys.onSpacePressed: root.viewer.togglePlay()
    Keys.onLeftPressed: root.viewer.seekBy(-5000)
    Keys.onRightPressed: root.viewer.seekBy(5000)
    Keys.onEscapePressed: (event) => {
        event.accepted = !root.viewer.embedded
        if (event.accepted)
            root.closeRequested()
    }
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_M) {
            root.viewer.toggleMute()
            event.accepted = true
        } else if (event.key === Qt.Key_F && !root.viewer.embedded) {
            root.viewer.toggleFullscreen()
            event.accepted = true
        }
    }

    readonly property bool showsPicture: root.viewer.hasPlayer && !root.viewer.loading
                                         && root.viewer.errorText.length === 0
                                         && root.viewer.playerErrorText.length === 0

    VideoSurface {
        id: output
        outputName: "video-viewer-output"
        anchors.centerIn: parent
        width: Math.min(parent.width, parent.height * root.viewer.aspectRatio)
        height: width / root.viewer.aspectRatio
        visible: root.showsPicture
    }

    TapHandler {
        enabled: root.showsPicture
        onTapped: root.viewer.tap()
        onDoubleTapped: root.viewer.togglePlay()
        onLongPressed: if (root.viewer.actions.length > 0) actionsMenu.popup()
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        enabled: root.showsPicture && root.viewer.actions.length > 0
        onTapped: actionsMenu.popup()
    }

    // Start-up.
    BusySpinner {
        objectName: "video-viewer-loading"
        anchors.centerIn: parent
        width: 42
        height: 42
        thickness: 3
        colour: "white"
        visible: root.viewer.errorText.length === 0 && (root.viewer.loading || !root.viewer.hasPlayer)
    }

    // The page's failure, or the player's own.
    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 14
        visible: root.viewer.errorText.length > 0 || root.viewer.playerErrorText.length > 0
        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "movie"
            size: 56
            color: Theme.withAlpha("#ffffff", 0.72)
        }
        Text {
            objectName: "video-viewer-error"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.viewer.errorText.length > 0 ? root.viewer.errorText : root.viewer.playerErrorText
            font: Theme.bodyMedium.font
            color: "white"
        }
        TextButton {
            objectName: "video-viewer-retry"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.viewer.errorText.length > 0
            enabled: !root.viewer.loading
            text: "重试"
            iconName: "refresh"
            tone: "white"
            onClicked: root.viewer.retry()
        }
    }

    // The round play button over a picture that stands still.
    T.AbstractButton {
        objectName: "video-viewer-play"
        anchors.centerIn: parent
        width: 64
        height: 64
        visible: root.showsPicture && !root.viewer.playing
        hoverEnabled: true
        onClicked: root.viewer.togglePlay()
        background: Rectangle {
            radius: width / 2
            color: Qt.rgba(0, 0, 0, parent.hovered ? 0.62 : 0.48)
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.24)
        }
        contentItem: Icon {
            name: "play_arrow"
            size: 38
            color: "white"
        }
    }

    // The control bar.
    Item {
        objectName: "video-viewer-controls"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 64
        visible: root.showsPicture && root.viewer.controlsShown
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(0, 0, 0, 0) }
                GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.66) }
            }
        }
        IconButton {
            id: toggle
            objectName: "video-viewer-toggle"
            anchors.left: parent.left
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            iconName: root.viewer.playing ? "pause" : "play_arrow"
            tone: "white"
            tooltip: root.viewer.playing ? "暂停" : "播放"
            onClicked: root.viewer.togglePlay()
        }
        Slider {
            id: seek
            objectName: "video-viewer-seek"
            anchors.left: toggle.right
            anchors.right: time.left
            anchors.leftMargin: 4
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            enabled: root.viewer.seekEnabled
            from: 0
            to: root.viewer.seekMaximum
            value: root.viewer.seekValue
            onPressedChanged: pressed ? root.viewer.beginDrag() : root.viewer.endDrag()
            onMoved: root.viewer.dragTo(value)
            readonly property real barHeight: root.viewer.dragging ? 6 : 4.5
            readonly property real thumb: root.viewer.dragging ? 8.5 : 6.5
            background: Rectangle {
                x: seek.leftPadding
                y: seek.topPadding + seek.availableHeight / 2 - height / 2
                width: seek.availableWidth
                height: seek.barHeight
                radius: height / 2
                color: Theme.withAlpha("#ffffff", 0.22)
                Rectangle {
                    objectName: "video-viewer-buffered"
                    width: parent.width * Math.min(1, root.viewer.bufferedValue / root.viewer.seekMaximum)
                    height: parent.height
                    radius: parent.radius
                    color: Theme.withAlpha("#ffffff", 0.38)
                }
                Rectangle {
                    width: seek.visualPosition * parent.width
                    height: parent.height
                    radius: parent.radius
                    color: Theme.brand
                }
            }
            handle: Rectangle {
                x: seek.leftPadding + seek.visualPosition * seek.availableWidth - width / 2
                y: seek.topPadding + seek.availableHeight / 2 - height / 2
                width: seek.thumb * 2
                height: width
                radius: width / 2
                color: "white"
            }
        }
        Text {
            id: time
            objectName: "video-viewer-time"
            anchors.right: mute.left
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            text: root.viewer.timeText
            font: Theme.labelMedium.font
            color: "white"
        }
        IconButton {
            id: mute
            objectName: "video-viewer-mute"
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            iconName: root.viewer.muted ? "volume_off" : "volume_up"
            tone: "white"
            tooltip: root.viewer.muted ? "开启声音" : "静音"
            onClicked: root.viewer.toggleMute()
        }
    }

    // The top bar of a page of its own.
    Rectangle {
        anchors.top: parent.top
        width: parent.width
        height: 52
        color: Qt.rgba(0, 0, 0, 0.45)
        visible: root.viewer.topBarShown
        IconButton {
            objectName: "video-viewer-back"
            anchors.left: parent.left
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            iconName: "arrow_back"
            tone: "white"
            tooltip: "返回"
            onClicked: root.closeRequested()
        }
        Text {
            objectName: "video-viewer-title"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 200)
            elide: Text.ElideRight
            text: root.viewer.title
            font: Theme.titleMedium.font
            color: "white"
        }
        Row {
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            IconButton {
                objectName: "video-viewer-more"
                visible: root.viewer.hasPlayer && root.viewer.actions.length > 0
                iconName: "more_horiz"
                tone: "white"
                tooltip: "更多"
                onClicked: actionsMenu.popup(this, 0, height)
            }
            IconButton {
                objectName: "video-viewer-fullscreen"
                iconName: root.viewer.fullscreen ? "fullscreen_exit" : "fullscreen"
                tone: "white"
                tooltip: root.viewer.fullscreen ? "退出全屏" : "全屏播放"
                onClicked: root.viewer.toggleFullscreen()
            }
        }
    }

    // "转发" and "保存到相册", as the opener offers them.
    PopupMenu {
        id: actionsMenu
        objectName: "video-viewer-actions"
        Instantiator {
            model: root.viewer.actions
            delegate: PopupMenuItem {
                required property var modelData
                objectName: "video-viewer-action-" + modelData.key
                text: modelData.label
                onTriggered: root.viewer.runAction(modelData.key)
            }
            onObjectAdded: (index, object) => actionsMenu.insertItem(index, object)
            onObjectRemoved: (index, object) => actionsMenu.removeItem(object)
        }
    }
}
