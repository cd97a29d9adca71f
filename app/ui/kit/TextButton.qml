import QtQuick
import QtQuick.Templates as T
import Corvena.Ui

// A quiet action: text only, tinted on hover.
T.Button {
    id: control
    property color tone: Theme.brand

    implicitWidth: Math.max(48, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: 44
    leftPadding: 16
    rightPadding: 16
    font: Theme.labelLarge.font
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus

    background: Rectangle {
        radius: 12
        color: !control.enabled ? "transparent"
             : control.down ? Theme.withAlpha(control.tone, Theme.splashOpacity)
             : control.hovered ? Theme.withAlpha(control.tone, Theme.hoverOpacity) : "transparent"
        FocusRing {
            cornerRadius: 12
            visible: control.visualFocus
        }
    }

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.enabled ? control.tone : Theme.withAlpha(Theme.text, 0.38)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    HoverHandler {
        cursorShape: control.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
