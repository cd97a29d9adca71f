import QtQuick
import QtQuick.Templates as T
import Corvena.Ui

// A secondary action beside a filled one: outlined, tinted on hover.
T.Button {
    id: control
    property color tone: Theme.secondaryText

    implicitWidth: Math.max(48, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: 34
    leftPadding: 16
    rightPadding: 16
    font: Theme.titleSmall.font
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus

    background: Rectangle {
        radius: 16
        color: control.enabled && control.hovered ? Theme.withAlpha(control.tone, Theme.hoverOpacity * 2) : "transparent"
        border.width: 1
        border.color: Theme.withAlpha(control.tone, control.enabled ? 0.5 : 0.2)
        FocusRing {
            visible: control.visualFocus
        }
    }
    contentItem: Text {
        text: control.text
        font: control.font
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: control.enabled ? Theme.text : Theme.withAlpha(Theme.text, 0.38)
    }
    HoverHandler {
        cursorShape: control.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
