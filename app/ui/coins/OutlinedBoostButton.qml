import QtQuick
import QtQuick.Templates as T
import Corvena.Ui

// A small outlined button of the boost page ("充值").
T.Button {
    id: control
    implicitWidth: label.implicitWidth + 28
    implicitHeight: 34
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    background: Rectangle {
        radius: height / 2
        color: control.hovered && control.enabled ? Theme.withAlpha(Theme.text, Theme.hoverOpacity) : "transparent"
        border.width: 1
        border.color: control.enabled ? Theme.outlineVariant : Theme.withAlpha(Theme.outlineVariant, 0.5)
        FocusRing { visible: control.visualFocus }
    }
    contentItem: Text {
        id: label
        text: control.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font: Theme.labelLarge.font
        color: control.enabled ? Theme.text : Theme.secondaryText
    }
    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
