import QtQuick
import Corvena.Ui

// The snack bar of a sticker sheet or page: one line at its foot for 4 s.
Rectangle {
    id: snack
    property string text
    function show(message) {
        text = message
        shown = true
        timer.restart()
    }
    property bool shown: false

    objectName: "sticker-snack"
    anchors.horizontalCenter: parent.horizontalCenter
    anchors.bottom: parent.bottom
    anchors.bottomMargin: 16
    width: Math.min(parent.width - 32, label.implicitWidth + 40)
    height: 44
    radius: 12
    color: Theme.inverseSurface
    opacity: shown ? 1 : 0
    visible: opacity > 0
    z: 10
    Behavior on opacity { NumberAnimation { duration: Theme.motion(160) } }

    Text {
        id: label
        anchors.centerIn: parent
        text: snack.text
        font: Theme.bodyMedium.font
        color: Theme.onInverseSurface
    }
    Timer {
        id: timer
        interval: 4000
        onTriggered: snack.shown = false
    }
}
