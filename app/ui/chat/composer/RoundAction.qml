import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Corvena.Ui

// The composer's 44 px round action: filled with the brand colour and a
// shadow while enabled, faint otherwise.
T.Button {
    id: control
    property string iconName
    property string tooltip
    property color tone: Theme.brand
    property bool lifted: enabled

    implicitWidth: 44
    implicitHeight: 44
    hoverEnabled: true
    Accessible.name: tooltip
    scale: visible ? 1 : 0.84
    opacity: visible ? 1 : 0
    Behavior on scale { NumberAnimation { duration: Theme.motion(140); easing.type: Easing.OutCubic } }
    Behavior on opacity { NumberAnimation { duration: Theme.motion(140) } }

    background: Rectangle {
        radius: width / 2
        color: control.enabled ? control.tone : Theme.withAlpha(control.tone, 0.22)
        SoftShadow {
            visible: control.lifted
            radius: parent.radius
            spread: 8
            drop: 3
            strength: 0.18
        }
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.onBrand
            opacity: !control.enabled ? 0 : control.down ? 0.16 : control.hovered ? 0.08 : 0
        }
    }
    contentItem: Icon {
        name: control.iconName
        size: 22
        color: control.enabled ? Theme.onBrand : Theme.withAlpha(Theme.onBrand, 0.8)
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
}
