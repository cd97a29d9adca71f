import QtQuick
import QtQuick.Templates as T
import Corvena.Ui

// The main action of a page: filled in the brand colour (or `tone`).
T.Button {
    id: control
    property color tone: Theme.brand
    // The label and spinner colour on the tone ("on…" names are signal handlers in QML).
    property color contentTone: Theme.onBrand
    // An icon font glyph before the label; none when empty.
    property string iconName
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
            color: control.contentTone
            opacity: !control.enabled ? 0 : control.down ? 0.14 : control.hovered ? 0.08 : 0
            Behavior on opacity { NumberAnimation { duration: Theme.motion(120) } }
        }
        FocusRing {
            visible: control.visualFocus
        }
    }

    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight
        Row {
            id: label
            anchors.centerIn: parent
            spacing: 8
            visible: !control.loading
            readonly property color tint: control.enabled ? control.contentTone : Theme.withAlpha(Theme.text, 0.38)
            Icon {
                visible: control.iconName.length > 0
                anchors.verticalCenter: parent.verticalCenter
                name: control.iconName
                size: 20
                color: label.tint
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: control.text
                font: control.font
                color: label.tint
            }
        }
        BusySpinner {
            anchors.centerIn: parent
            width: 22
            height: 22
            thickness: 2.5
            colour: control.contentTone
            visible: control.loading
        }
    }

    HoverHandler {
        cursorShape: control.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
