import QtQuick
import QtQuick.Templates as T
import Corvena.Ui

// The main action of a page: filled in the brand colour (or `tone`).
T.Button {
    id: control
    property color tone: Theme.brand
    property color onTone: Theme.onBrand
    // Shows a spinner instead of the label (the button is then disabled by its user).
    property bool loading: false

    implicitWidth: Math.max(48, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: 50
    leftPadding: 24
    rightPadding: 24
    font: Theme.titleSmall.font
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus

    background: Rectangle {
        radius: 16
        color: control.enabled || control.loading ? control.tone : Theme.withAlpha(Theme.text, 0.12)

        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: control.onTone
            opacity: !control.enabled ? 0 : control.down ? 0.14 : control.hovered ? 0.08 : 0
            Behavior on opacity { NumberAnimation { duration: 120 } }
        }
        FocusRing {
            visible: control.visualFocus
        }
    }

    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight
        Text {
            id: label
            anchors.centerIn: parent
            visible: !control.loading
            text: control.text
            font: control.font
            color: control.enabled ? control.onTone : Theme.withAlpha(Theme.text, 0.38)
        }
        BusySpinner {
            anchors.centerIn: parent
            width: 22
            height: 22
            thickness: 2.5
            colour: control.onTone
            visible: control.loading
        }
    }

    HoverHandler {
        cursorShape: control.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
