import QtQuick
import QtQuick.Controls
import QtQuick.Window
import QtMultimedia
import Corvena.Ui

// The album of the chat's pictures and videos over the page: black, the
// current item fitted inside, a top bar with the position ("3/5"), arrows
// beside the item; Left and Right or a sideways drag page (pulling the
// first item on brings older media in), Escape or the back button leave,
// a tap on the picture shows or hides the bar, a double tap zooms in (and
// out again; paging waits meanwhile), a right click offers "复制图片".
// Before the first item the chat's older media load in.
Rectangle {
    id: viewer
    required property ImageAlbumViewerState album
    // The tile the album was opened from: told when the album closes.
    property AttachmentTileState tile: null
    property bool chrome: true
    objectName: "image-album-viewer"
    visible: opacity > 0
    opacity: album.open ? 1 : 0
    color: "black"
    focus: album.open
    Behavior on opacity { NumberAnimation { duration: Theme.motion(180) } }

    Binding {
        target: viewer.album
        property: "pageWidth"
        value: Math.ceil(viewer.width * Screen.devicePixelRatio)
        when: viewer.width > 0
    }

    // A tile's picture or video, with the tile's picture shown until the bytes arrive.
    function openTile(tile) {
        const preview = tile.kind === "image" && tile.hasPicture ? tile.viewerPicture(1024) : undefined
        const opened = preview !== undefined ? album.openAttachment(tile.attachmentId, preview)
                                             : album.openAttachment(tile.attachmentId)
        if (opened) {
            viewer.tile = tile
            viewer.chrome = true
            viewer.forceActiveFocus()
        } else {
            tile.viewerClosed()
        }
    }
    // A cell of an album message.
    function openCell(messageId, cell) {
        if (album.openMessageMedia(messageId, cell)) {
            viewer.chrome = true
            viewer.forceActiveFocus()
        }
    }
    Connections {
        target: viewer.album
        function onClosed() {
            if (content.item)
                content.item.stop()
            if (viewer.tile)
                viewer.tile.viewerClosed()
            viewer.tile = null
        }
    }

    Keys.onLeftPressed: album.move(-1)
    Keys.onRightPressed: album.move(1)
    Keys.onEscapePressed: album.close()

    // Nothing of the pointer passes to the page below: hovering, the wheel
    // and the buttons stop here.
    MouseArea {
        objectName: "album-backdrop"
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: (wheel) => { wheel.accepted = true }
        // While no swipe can start (a zoomed picture), the press is this
        // area's alone and the tap below never sees it.
        onClicked: (mouse) => {
            if (mouse.button === Qt.LeftButton)
                viewer.chrome = !viewer.chrome
        }
        onPressAndHold: {}
    }
    // A tap anywhere else shows or hides the bar.
    TapHandler { onTapped: viewer.chrome = !viewer.chrome }

    // Everything below is made at the album's first opening: a chat page
    // that never opens it pays for no player or audio output.
    FirstUseLoader {
        id: content
        anchors.fill: parent
        wanted: viewer.album.open
        sourceComponent: Item {
            id: pages
            function stop() { video.active = false }
            // How far the item follows the pointer; a page turn brings the
            // next one in from the side it was pulled from.
            property real slide: 0
            NumberAnimation {
                id: settle
                target: pages
                property: "slide"
                to: 0
                duration: Theme.motion(180)
                easing.type: Easing.OutCubic
            }
            DragHandler {
                id: swipe
                objectName: "album-swipe"
                target: null
                yAxis.enabled: false
                enabled: viewer.album.count > 0 && !viewer.album.zoomed
                onTranslationChanged: {
                    if (!active)
                        return
                    // Past either end the item only gives a little.
                    const atEnd = (translation.x > 0 && viewer.album.index === 0)
                                  || (translation.x < 0 && viewer.album.index === viewer.album.count - 1)
                    pages.slide = atEnd ? translation.x * 0.3 : translation.x
                }
                onActiveChanged: {
                    if (active) {
                        settle.stop()
                        return
                    }
                    const step = viewer.album.dragStep(translation.x, centroid.velocity.x, pages.width)
                    const before = viewer.album.index
                    if (step !== 0)
                        viewer.album.move(step)
                    if (viewer.album.index !== before)
                        pages.slide = step > 0 ? pages.width * 0.25 : -pages.width * 0.25
                    settle.restart()
                }
            }

            Item {
                id: stage
                anchors.fill: parent
                transform: Translate { x: pages.slide }
                anchors.topMargin: 56
                anchors.bottomMargin: 24
                anchors.leftMargin: 64
                anchors.rightMargin: 64
                visible: viewer.album.currentKind === "image" && viewer.album.hasPicture
                clip: viewer.album.zoomed
                property real zoom: 1
                onZoomChanged: viewer.album.zoomed = zoom > 1.01
                Connections {
                    target: viewer.album
                    function onChanged() {
                        if (!viewer.album.zoomed && stage.zoom > 1.01) {
                            stage.zoom = 1
                            picture.x = 0
                            picture.y = 0
                        }
                    }
                }
                FittedImage {
                    id: picture
                    objectName: "album-picture"
                    width: stage.width
                    height: stage.height
                    image: viewer.album.picture
                    fit: FittedImage.Contain
                    transform: Scale {
                        id: zoomScale
                        xScale: stage.zoom
                        yScale: stage.zoom
                    }
                }
                // A double tap zooms to twice the size around the point, or back.
                TapHandler {
                    onDoubleTapped: (point) => {
                        if (stage.zoom > 1.01) {
                            stage.zoom = 1
                            picture.x = 0
                            picture.y = 0
                        } else {
                            zoomScale.origin.x = point.position.x - picture.x
                            zoomScale.origin.y = point.position.y - picture.y
                            stage.zoom = 2
                        }
                    }
                }
                DragHandler {
                    target: picture
                    enabled: viewer.album.zoomed
                }
                // The wheel and a pinch zoom between 1 and 5 times around the pointer.
                WheelHandler {
                    onWheel: (event) => {
                        const next = Math.max(1, Math.min(5, stage.zoom * (event.angleDelta.y > 0 ? 1.2 : 1 / 1.2)))
                        if (stage.zoom <= 1.01) {
                            zoomScale.origin.x = event.x - picture.x
                            zoomScale.origin.y = event.y - picture.y
                        }
                        stage.zoom = next
                        if (next <= 1.01) {
                            picture.x = 0
                            picture.y = 0
                        }
                    }
                }
                PinchHandler {
                    target: null
                    onActiveScaleChanged: stage.zoom = Math.max(1, Math.min(5, activeScale))
                }
                TapHandler {
                    onLongPressed: viewer.album.actions()
                }
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: (point) => pictureMenu.popup(stage, point.position.x, point.position.y)
                }
                PopupMenu {
                    id: pictureMenu
                    PopupMenuItem {
                        objectName: "album-copy-picture"
                        text: "复制图片"
                        onTriggered: viewer.album.copyPicture()
                    }
                    PopupMenuItem {
                        objectName: "album-more-actions"
                        text: "更多操作"
                        onTriggered: viewer.album.actions()
                    }
                }
            }
            // Only the current video builds a player; each video gets its own.
            Loader {
                id: video
                // Named here: inside the player the name "viewer" is the player's own.
                readonly property ImageAlbumViewerState album: viewer.album
                readonly property bool chrome: viewer.chrome
                anchors.fill: parent
                anchors.topMargin: viewer.chrome ? 52 : 0
                transform: Translate { x: pages.slide }
                active: viewer.album.currentKind === "video" && viewer.album.videoSource.toString().length > 0
                sourceComponent: VideoViewer {
                    viewer: VideoViewerState {
                        embedded: true
                        autoplay: true
                        title: "视频"
                        source: video.album.videoSource.toString()
                        controlsVisible: video.chrome
                        // A tap reaches the album's own handler, which shows or hides the bar.
                        Component.onCompleted: video.album.attachPlayer(this)
                    }
                }
            }

            // Loading, failures and an empty album.
            Column {
                anchors.centerIn: parent
                spacing: 12
                transform: Translate { x: pages.slide }
                BusySpinner {
                    objectName: "album-loading"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 42
                    height: 42
                    thickness: 3
                    colour: "white"
                    progress: viewer.album.videoRing
                    visible: viewer.album.open && (viewer.album.currentKind === "pending"
                             || (viewer.album.currentKind === "image" && !viewer.album.hasPicture
                                 && !viewer.album.pictureFailed && !viewer.album.pictureUnavailable)
                             || (viewer.album.currentKind === "video" && viewer.album.videoSource.toString().length === 0
                                 && !viewer.album.videoFailed))
                }
                Text {
                    objectName: "album-video-status"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: viewer.album.currentKind === "video" && viewer.album.videoSource.toString().length === 0
                             && !viewer.album.videoFailed
                    text: viewer.album.videoStatus
                    font: Theme.bodyMedium.font
                    color: "white"
                }
                TextButton {
                    objectName: "album-reload"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: (viewer.album.currentKind === "image" && viewer.album.pictureFailed && !viewer.album.hasPicture)
                             || (viewer.album.currentKind === "video" && viewer.album.videoFailed)
                    text: viewer.album.currentKind === "video" ? "视频加载失败，点击重试" : "重新加载图片"
                    tone: "white"
                    onClicked: viewer.album.reload()
                }
                Text {
                    objectName: "album-unavailable"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: viewer.album.currentKind === "image" && viewer.album.pictureUnavailable
                             && !viewer.album.hasPicture
                    text: "这张图片暂时无法显示"
                    font: Theme.bodyLarge.font
                    color: "white"
                }
                Text {
                    objectName: "album-empty"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: viewer.album.open && viewer.album.count === 0
                    text: "此媒体已移除"
                    font: Theme.bodyLarge.font
                    color: "white"
                }
            }

            // Paging with the pointer.
            IconButton {
                objectName: "album-previous"
                Rectangle {
                    anchors.centerIn: parent
                    width: 40
                    height: 40
                    radius: 20
                    z: -1
                    color: Qt.rgba(1, 1, 1, 0.12)
                }
                anchors.left: parent.left
                anchors.leftMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                visible: viewer.chrome && viewer.album.count > 0
                iconName: "chevron_left"
                tone: "white"
                tooltip: "上一张"
                onClicked: viewer.album.move(-1)
            }
            IconButton {
                objectName: "album-next"
                Rectangle {
                    anchors.centerIn: parent
                    width: 40
                    height: 40
                    radius: 20
                    z: -1
                    color: Qt.rgba(1, 1, 1, 0.12)
                }
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                visible: viewer.chrome && viewer.album.index < viewer.album.count - 1
                iconName: "chevron_right"
                tone: "white"
                tooltip: "下一张"
                onClicked: viewer.album.move(1)
            }

            // Older media of the chat, at the lower left.
            BusySpinner {
                objectName: "album-older-loading"
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                anchors.margins: 16
                width: 20
                height: 20
                thickness: 2
                colour: "white"
                visible: viewer.album.loadingOlder
            }
            TextButton {
                objectName: "album-older-retry"
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                anchors.margins: 10
                visible: !viewer.album.loadingOlder && viewer.album.olderError.length > 0
                text: viewer.album.olderError
                tone: "white"
                onClicked: viewer.album.older()
            }

            // The top bar: back, the position.
            Rectangle {
                anchors.top: parent.top
                width: parent.width
                height: 52
                color: Qt.rgba(0, 0, 0, 0.45)
                visible: viewer.chrome
                IconButton {
                    objectName: "album-back"
                    anchors.left: parent.left
                    anchors.leftMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    iconName: "arrow_back"
                    tone: "white"
                    tooltip: "返回"
                    onClicked: viewer.album.close()
                }
                Text {
                    objectName: "album-title"
                    anchors.centerIn: parent
                    text: viewer.album.title
                    font: Theme.titleMedium.font
                    color: "white"
                }
                IconButton {
                    id: more
                    objectName: "album-more"
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    enabled: viewer.album.count > 0
                    iconName: "more_horiz"
                    tone: "white"
                    tooltip: "更多"
                    onClicked: viewer.album.actions()
                }
                // The video's sheet: "转发" where the chat allows it, "保存视频".
                PopupMenu {
                    id: videoMenu
                    objectName: "album-video-actions"
                    Instantiator {
                        model: viewer.album.videoActions
                        delegate: PopupMenuItem {
                            required property var modelData
                            objectName: "album-video-" + modelData.key
                            text: modelData.label
                            onTriggered: viewer.album.runVideoAction(modelData.key)
                        }
                        onObjectAdded: (index, object) => videoMenu.insertItem(index, object)
                        onObjectRemoved: (index, object) => videoMenu.removeItem(object)
                    }
                }
                Connections {
                    target: viewer.album
                    function onVideoActionsRequested() { videoMenu.popup(more, more.width - videoMenu.width, more.height) }
                }
            }
        }
    }
}
