import QtQuick
import Corvena.Ui

// The call page above the whole app: covering the window, or minimised into
// a small window that can be dragged anywhere while the call goes on.
Item {
    id: overlay
    required property CallOverlayHostState host
    property real topInset: 0
    property real bottomInset: 0
    property real keyboardInset: 0

    visible: host.shown
    enabled: host.shown
    // The host's position and kind go in as arguments, so a drag moves the window.
    readonly property rect floating: host.floatingRectAt(host.position, host.video, width, height, topInset,
                                                         bottomInset, keyboardInset)

    Item {
        id: frame
        objectName: "call-overlay-frame"
        x: overlay.host.minimized ? overlay.floating.x : 0
        y: overlay.host.minimized ? overlay.floating.y : 0
        width: overlay.host.minimized ? overlay.floating.width : overlay.width
        height: overlay.host.minimized ? overlay.floating.height : overlay.height
        clip: true
        Behavior on x { enabled: !drag.active; NumberAnimation { duration: Theme.motion(180); easing.type: Easing.OutCubic } }
        Behavior on y { enabled: !drag.active; NumberAnimation { duration: Theme.motion(180); easing.type: Easing.OutCubic } }
        Behavior on width { NumberAnimation { duration: Theme.motion(180); easing.type: Easing.OutCubic } }
        Behavior on height { NumberAnimation { duration: Theme.motion(180); easing.type: Easing.OutCubic } }

        Loader {
            width: overlay.host.minimized ? frame.width : overlay.width
            height: overlay.host.minimized ? frame.height : overlay.height
            focus: true
            sourceComponent: overlay.host.meeting !== null ? meetingPage : callPage
        }
        Component {
            id: callPage
            CallPage { call: overlay.host.page; focus: true }
        }
        Component {
            id: meetingPage
            MeetingPage { meeting: overlay.host.meeting.page; runner: overlay.host.meeting; focus: true }
        }
        // A raised hand for the meeting's manager, under the meeting's top bar.
        RaisedHandBanner {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.topMargin: overlay.height < 500 ? 56 : 72
            z: 2
            alerts: overlay.host.raisedHands
            visible: showing && !overlay.host.minimized
        }
        DragHandler {
            id: drag
            enabled: overlay.host.minimized
            target: null
            property point last
            onActiveChanged: last = Qt.point(0, 0)
            onTranslationChanged: {
                overlay.host.drag(translation.x - last.x, translation.y - last.y, overlay.width, overlay.height)
                last = Qt.point(translation.x, translation.y)
            }
        }
    }
}
