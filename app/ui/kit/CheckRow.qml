import QtQuick
import QtQuick.Templates as T
import Corvena.Ui

// A check box in front of its text; the whole row toggles it.
T.CheckBox {
    id: control
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(40, implicitContentHeight)
    leftPadding: 32
    spacing: 10
    font: Theme.bodyMedium.font
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus

    indicator: Rectangle {
        x: 2
        anchors.verticalCenter: parent.verticalCenter
        width: 20
        height: 20
        radius: 6
        color: control.checked ? Theme.brand : "transparent"
        border.width: control.checked ? 0 : 1.5
        border.color: control.hovered ? Theme.brand : Theme.secondaryText
        opacity: control.enabled ? 1 : 0.45

        Icon {
            anchors.centerIn: parent
            visible: control.checked
            name: "check"
            size: 16
            color: Theme.onBrand
        }
        FocusRing {
            cornerRadius: 6
            visible: control.visualFocus
        }
    }

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.enabled ? Theme.text : Theme.secondaryText
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
    }

    HoverHandler {
        cursorShape: control.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
