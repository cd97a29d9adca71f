import QtQuick
import Corvena.Ui

// A brand campaign's video on a page of its own.
Rectangle {
    id: page
    required property VideoViewerState controller
    property Navigator navigator: null
    objectName: "campaign-video-page"
    color: "black"
    VideoViewer {
        anchors.fill: parent
        viewer: page.controller
        onCloseRequested: if (page.navigator) page.navigator.pop()
        Component.onCompleted: forceActiveFocus()
    }
}
