import QtQuick
import QtQuick.Templates as T
import Corvena.Ui

// An outlined full-width action in the error colour, with a progress ring in
// place of its icon while `busy`.
T.Button {
    id: control
    property bool busy: false
    implicitHeight: 50
    implicitWidth: implicitContentWidth + 48
    enabled: !busy
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    font: Theme.titleSmall.font

    background: Rectangle {
        radius: 16
        color: control.down ? Theme.withAlpha(Theme.error, Theme.splashOpacity)
             : control.hovered ? Theme.withAlpha(Theme.error, Theme.hoverOpacity) : "transparent"
        border.width: 1
        border.color: Theme.withAlpha(Theme.error, control.enabled ? 0.8 : 0.4)
        FocusRing {
            visible: control.visualFocus
        }
    }
    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 8
            BusySpinner {
                visible: control.busy
                width: 18
                height: 18
                thickness: 2
                colour: Theme.error
                anchors.verticalCenter: parent.verticalCenter
            }
            Icon {
                visible: !control.busy
                name: "logout"
                size: 20
                color: Theme.error
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: control.text
                font: control.font
                color: Theme.error
            }
        }
    }
}
