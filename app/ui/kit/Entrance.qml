import QtQuick
import Corvena.Ui

// Fades its content in once: ease-out cubic over (delayMs / 3 + 180) ms, so
// later items of a group arrive a little after the first. With animations
// off the content shows at once.
Item {
    id: entrance
    property int delayMs: 0
    default property alias content: holder.data

    implicitWidth: holder.childrenRect.width

    Item {
        id: holder
        width: entrance.width
        height: entrance.height
        opacity: Theme.reducedMotion ? 1 : 0
        NumberAnimation on opacity {
            running: !Theme.reducedMotion
            from: 0
            to: 1
            duration: Theme.motion(Math.trunc(entrance.delayMs / 3) + 180)
            easing.type: Easing.OutCubic
        }
    }
}
