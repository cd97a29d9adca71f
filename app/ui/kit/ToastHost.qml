import QtQuick
import Corvena.Ui

// Short notices near the bottom of the window; a new one replaces the last.
Item {
    id: host
    anchors.fill: parent
    z: 1000

    function show(text) {
        label.text = text
        toast.opacity = 1
        hideTimer.restart()
    }

    Rectangle {
        id: toast
        objectName: "toast"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 48
        width: Math.min(label.implicitWidth + 40, host.width - 48)
        height: label.implicitHeight + 24
        radius: 16
        color: Theme.dark ? Theme.surface : Theme.text
        border.width: Theme.dark ? 0.75 : 0
        border.color: Theme.hairline
        opacity: 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 180 } }

        Text {
            id: label
            objectName: "toast-text"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, host.width - 88)
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font: Theme.bodyMedium.font
            color: Theme.dark ? Theme.text : Theme.background
        }
    }

    Timer {
        id: hideTimer
        interval: 2000
        onTriggered: toast.opacity = 0
    }
}
