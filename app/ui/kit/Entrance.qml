import QtQuick
import Corvena.Ui

// Fades its content in once: ease-out over (delay / 3 + 180) ms, so later
// items of a group arrive a little after the first.
Item {
    id: entrance
    property int delay: 0
    default property alias content: holder.data

    implicitWidth: holder.childrenRect.width

    Item {
        id: holder
        width: entrance.width
        height: entrance.height
        opacity: 0
        NumberAnimation on opacity {
            from: 0
            to: 1
            duration: Math.floor(entrance.delay / 3) + 180
            easing.type: Easing.OutCubic
        }
    }
}
