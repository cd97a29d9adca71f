import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Corvena.Ui

// A round button showing one icon, with a tooltip on hover.
T.Button {
    id: control
    property string iconName: ""
    property color tone: Theme.secondaryText
    property string tooltip: ""

    implicitWidth: 40
    implicitHeight: 40
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.name: tooltip

    background: Rectangle {
        radius: width / 2
        color: !control.enabled ? "transparent"
             : control.down ? Theme.withAlpha(control.tone, Theme.splashOpacity * 1.5)
             : control.hovered ? Theme.withAlpha(control.tone, Theme.hoverOpacity * 2) : "transparent"
        Behavior on color { ColorAnimation { duration: Theme.motion(120) } }
        FocusRing {
            cornerRadius: width / 2
            visible: control.visualFocus
        }
    }

    contentItem: Icon {
        name: control.iconName
        size: 22
        color: control.enabled ? control.tone : Theme.withAlpha(Theme.text, 0.3)
    }

    // The tip is made on the first hover (most buttons are never pointed at)
    // and kept after, so that it fades out as it came.
    FirstUseLoader {
        id: tip
        wanted: control.hovered && control.tooltip.length > 0
        sourceComponent: HintToolTip {
            parent: control
            visible: tip.wanted
            delay: 500
            text: control.tooltip
        }
    }

    HoverHandler {
        cursorShape: control.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
