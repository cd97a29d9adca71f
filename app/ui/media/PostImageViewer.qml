import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Corvena.Ui

// A post's pictures over the whole window, one a page: black, a top bar
// with "返回", the place ("2 / 3") and "更多"; Left and Right page, Escape
// leaves, the wheel or a pinch zooms (1 to 4 times), a long press shares.
Rectangle {
    id: viewer
    required property PostImageViewerState pictures
    property var repository: null
    objectName: "post-image-viewer"
    visible: pictures.open
    color: "black"
    focus: pictures.open

    Keys.onLeftPressed: pictures.move(-1)
    Keys.onRightPressed: pictures.move(1)
    Keys.onEscapePressed: pictures.close()

    ListView {
        id: pages
        objectName: "post-image-pages"
        anchors.fill: parent
        anchors.topMargin: 56
        orientation: ListView.Horizontal
        snapMode: ListView.SnapOneItem
        highlightRangeMode: ListView.StrictlyEnforceRange
        highlightMoveDuration: Theme.motion(200)
        boundsBehavior: Flickable.StopAtBounds
        model: viewer.pictures.open ? viewer.pictures.sources : []
        currentIndex: viewer.pictures.index
        onCurrentIndexChanged: viewer.pictures.index = currentIndex
        interactive: !currentItem || currentItem.zoom <= 1.01
        delegate: Item {
            id: page
            required property string modelData
            required property int index
            property real zoom: 1
            width: pages.width
            height: pages.height
            clip: true
            SocialImageView {
                objectName: "post-image-" + page.index
                anchors.centerIn: parent
                width: parent.width
                height: parent.height
                scale: page.zoom
                source: page.modelData
                repository: viewer.repository
                fit: FittedImage.Contain
                edge: Math.ceil(2 * Screen.width)
            }
            WheelHandler {
                onWheel: (event) => page.zoom = Math.max(1, Math.min(4, page.zoom * (event.angleDelta.y > 0 ? 1.2 : 1 / 1.2)))
            }
            PinchHandler {
                target: null
                onActiveScaleChanged: page.zoom = Math.max(1, Math.min(4, activeScale))
            }
            TapHandler {
                onDoubleTapped: page.zoom = page.zoom > 1.01 ? 1 : 2
                onLongPressed: viewer.pictures.share(page.index)
            }
        }
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 56
        color: "black"
        IconButton {
            objectName: "post-image-back"
            anchors.left: parent.left
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            iconName: "arrow_back"
            tone: "white"
            tooltip: "返回"
            onClicked: viewer.pictures.close()
        }
        Text {
            objectName: "post-image-title"
            anchors.centerIn: parent
            text: viewer.pictures.title
            font: Theme.titleMedium.font
            color: "white"
        }
        IconButton {
            objectName: "post-image-more"
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            iconName: "more_horiz"
            tone: "white"
            tooltip: "更多"
            onClicked: viewer.pictures.share(viewer.pictures.index)
        }
    }
}
