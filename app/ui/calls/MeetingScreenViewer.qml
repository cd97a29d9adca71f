import QtQuick
import Corvena.Ui

// One shared screen over the whole page: zoom and pan up to five times, a
// tool bar and hint that hide by themselves, Escape to leave.
Rectangle {
    id: viewer
    required property string userId
    required property string title
    property var feed: null
    property string placeholder: ""
    signal closed()

    objectName: "screen-fullscreen-" + userId
    color: "black"
    focus: true

    MeetingScreenViewerState {
        id: zoom
        userId: viewer.userId
        areaWidth: viewer.width
        areaHeight: viewer.height
        onCloseRequested: viewer.closed()
    }
    Component.onCompleted: { zoom.open(); forceActiveFocus() }
    Keys.onEscapePressed: zoom.close()

    Item {
        objectName: "meeting-screen-zoom"
        anchors.fill: parent
        clip: true
        CallVideoView {
            anchors.fill: parent
            fit: true
            feed: viewer.feed
            visible: viewer.feed !== null
            transform: [
                Scale { origin.x: viewer.width / 2; origin.y: viewer.height / 2; xScale: zoom.scale; yScale: zoom.scale },
                Translate { x: zoom.panX; y: zoom.panY }
            ]
        }
        Text {
            anchors.centerIn: parent
            visible: viewer.feed === null
            text: viewer.placeholder
            color: Theme.withAlpha("white", 0.8)
            font: Theme.bodyLarge.font
        }
        WheelHandler {
            onWheel: (event) => zoom.wheel(event.angleDelta.y, event.x, event.y)
        }
        PinchHandler {
            target: null
            property real last: 1
            onActiveChanged: last = 1
            onScaleChanged: { zoom.zoomBy(scale / last, centroid.position.x, centroid.position.y); last = scale }
        }
        DragHandler {
            target: null
            property point last
            onActiveChanged: last = Qt.point(0, 0)
            onTranslationChanged: { zoom.panBy(translation.x - last.x, translation.y - last.y); last = Qt.point(translation.x, translation.y) }
        }
        TapHandler {
            onSingleTapped: zoom.tap()
            onDoubleTapped: zoom.reset()
        }
    }

    // Tool bar and hint, fading together.
    Item {
        anchors.fill: parent
        opacity: zoom.chromeVisible ? 1 : 0
        visible: opacity > 0
        enabled: zoom.chromeVisible
        Behavior on opacity { NumberAnimation { duration: Theme.motion(220) } }

        Row {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            anchors.topMargin: 8
            spacing: 8
            ChromeButton { objectName: "screen-fullscreen-close"; iconName: "close"; tooltip: "关闭投屏全屏"; onClicked: zoom.close() }
            Rectangle {
                width: parent.width - 2 * 34 - 16
                height: 34
                radius: 17
                color: Theme.withAlpha("black", 0.55)
                Text {
                    anchors.fill: parent
                    anchors.leftMargin: 14
                    anchors.rightMargin: 14
                    verticalAlignment: Text.AlignVCenter
                    text: viewer.title
                    elide: Text.ElideRight
                    color: "white"
                    font: Theme.titleSmall.font
                }
            }
            ChromeButton { objectName: "screen-fullscreen-reset"; iconName: "fit_screen"; tooltip: "恢复原始大小"; onClicked: zoom.reset() }
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 12
            width: Math.min(hint.implicitWidth + 28, parent.width - 32)
            height: 30
            radius: 15
            color: Theme.withAlpha("black", 0.55)
            Text {
                id: hint
                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width - 28)
                elide: Text.ElideRight
                text: "轻点隐藏/显示工具栏 · 双指或滚轮缩放 · 双击恢复"
                color: Theme.withAlpha("white", 0.85)
                font: Theme.bodySmall.font
            }
        }
    }

    component ChromeButton: IconButton {
        width: 34
        height: 34
        tone: "white"
        background: Rectangle {
            radius: 17
            color: Theme.withAlpha("black", 0.5)
            border.width: 1
            border.color: Theme.withAlpha("white", 0.22)
        }
    }
}
