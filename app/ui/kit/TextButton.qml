import QtQuick
import QtQuick.Templates as T
import Corvena.Ui

// A quiet action: text only, tinted on hover.
T.Button {
    id: control
    property color tone: Theme.brand
    // An optional glyph after the text ("keyboard_arrow_down").
    property string iconName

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

    contentItem: Item {
        implicitWidth: label.implicitWidth + (glyph.visible ? glyph.width + 2 : 0)
        implicitHeight: label.implicitHeight
        Row {
            anchors.centerIn: parent
            spacing: 2
            Text {
                id: label
                anchors.verticalCenter: parent.verticalCenter
                text: control.text
                font: control.font
                color: control.enabled ? control.tone : Theme.withAlpha(Theme.text, 0.38)
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            Icon {
                id: glyph
                anchors.verticalCenter: parent.verticalCenter
                visible: control.iconName.length > 0
                name: control.iconName
                size: 18
                color: label.color
            }
        }
    }

    HoverHandler {
        cursorShape: control.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
