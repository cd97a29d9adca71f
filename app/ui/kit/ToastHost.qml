import QtQuick
import Corvena.Ui

// The window's toast: centred inside the margins, at most 360 px wide, on the
// inverse surface. A toast without an action lets clicks through to what is
// below it; one with an action takes them.
Item {
    id: host
    required property AppNotice notices
    // What covers the bottom of the window (an on-screen keyboard); none on the desktop.
    property real bottomInset: 0
    // Each new toast fades in, even when it repeats the text before it.
    property int fadedSerial: -1

    anchors.fill: parent
    z: 1000

    Item {
        id: area
        anchors.fill: parent
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        anchors.topMargin: 16
        anchors.bottomMargin: 16 + host.bottomInset
    }

    Rectangle {
        id: toast
        objectName: "toast"
        readonly property real padding: 20
        visible: host.notices.showing
        anchors.centerIn: area
        // A toast with an action is wide enough to read as a card.
        width: Math.min(360, area.width, Math.max(host.notices.hasAction ? 240 : 0,
                                                  Math.max(label.implicitWidth, action.implicitWidth) + 2 * padding))
        height: column.implicitHeight + (host.notices.hasAction ? 14 + 6 : 2 * 13)
        radius: 18
        color: Theme.inverseSurface
        Accessible.role: Accessible.AlertMessage
        Accessible.name: host.notices.text

        SoftShadow {
            radius: toast.radius
            spread: 10
            drop: 4
            strength: Theme.dark ? 0.34 : 0.16
            hollow: true
        }

        // Only a toast with an action keeps clicks from what lies below.
        MouseArea {
            anchors.fill: parent
            enabled: host.notices.hasAction
            hoverEnabled: enabled
        }

        Column {
            id: column
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: parent.top
            anchors.topMargin: host.notices.hasAction ? 14 : 13
            width: toast.width - 2 * toast.padding
            spacing: 2
            Text {
                id: label
                objectName: "toast-text"
                width: parent.width
                text: host.notices.text
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font: Theme.toastText.font
                lineHeight: Theme.toastText.lineHeight
                color: Theme.onInverseSurface
            }
            TextButton {
                id: action
                objectName: "toast-action"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: host.notices.hasAction
                implicitHeight: 36
                text: host.notices.actionLabel
                tone: Theme.inversePrimary
                onClicked: host.notices.activateAction()
            }
        }

        NumberAnimation {
            id: fadeIn
            target: toast
            property: "opacity"
            from: 0
            to: 1
            duration: Theme.motion(150)
        }
    }

    Connections {
        target: host.notices
        function onChanged() {
            if (host.notices.showing && host.notices.serial !== host.fadedSerial) {
                host.fadedSerial = host.notices.serial
                fadeIn.restart()
            }
        }
    }
}
