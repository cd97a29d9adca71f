import QtQuick
import Corvena.Ui

// The large primary button of a safety form. Without a handler, or while
// busy, it ignores taps; busy shows a spinner in place of the icon at full
// strength, a missing handler dims the button.
Rectangle {
    id: action
    property string label
    property string icon: "check"
    property bool busy: false
    // Whether anything listens to `pressed`; the form sets it with the handler.
    property bool hasHandler: false
    readonly property bool active: hasHandler && !busy
    signal pressed()
    implicitHeight: 52
    implicitWidth: content.implicitWidth + 48
    radius: 18
    color: Theme.brand
    opacity: active || busy ? 1 : 0.45
    Behavior on opacity { NumberAnimation { duration: Theme.motion(160) } }
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: if (action.active) action.pressed()

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 8
        Item {
            width: 20
            height: 20
            anchors.verticalCenter: parent.verticalCenter
            BusySpinner {
                objectName: "safety-action-busy"
                anchors.centerIn: parent
                width: 18
                height: 18
                visible: action.busy
                thickness: 2.5
                colour: Theme.onBrand
            }
            Icon {
                visible: !action.busy
                anchors.centerIn: parent
                name: action.icon
                size: 20
                color: Theme.onBrand
            }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: action.label
            font.pixelSize: Theme.bodyLarge.font.pixelSize
            font.weight: Font.Bold
            color: Theme.onBrand
        }
    }
    HoverHandler {
        enabled: action.active
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        enabled: action.active
        onTapped: action.pressed()
    }
}
