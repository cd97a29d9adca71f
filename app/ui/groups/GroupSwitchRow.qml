import QtQuick
import Corvena.Ui

// A settings row that ends in an on/off switch.
GroupSettingsRow {
    id: row
    property bool on: false
    signal switched(bool value)
    iconName: ""
    implicitHeight: subtitle.length > 0 ? 60 : 48
    trailing: Component {
        Rectangle {
            id: track
            implicitWidth: 42
            implicitHeight: 24
            radius: 12
            opacity: row.enabled ? 1 : 0.4
            color: row.on ? Theme.brand : Theme.outlineVariant
            Behavior on color { ColorAnimation { duration: Theme.motion(160) } }
            Rectangle {
                width: 18
                height: 18
                radius: 9
                y: 3
                x: row.on ? track.width - width - 3 : 3
                color: Theme.surface
                Behavior on x { NumberAnimation { duration: Theme.motion(160); easing.type: Easing.OutCubic } }
            }
        }
    }
    Accessible.role: Accessible.CheckBox
    Accessible.checked: on
    onClicked: switched(!on)
}
