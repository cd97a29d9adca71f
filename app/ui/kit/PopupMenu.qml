import QtQuick
import QtQuick.Controls
import Corvena.Ui

// The kit's small menu: a card in the theme's surface colour with a soft
// shadow; its entries are Actions (or PopupMenuItems), drawn as kit rows.
Menu {
    id: menu
    padding: 6
    // The narrowest the card gets; long labels widen it.
    property real minimumWidth: 168

    background: Rectangle {
        implicitWidth: menu.minimumWidth
        radius: 12
        color: Theme.surface
        border.width: 0.75
        border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
        SoftShadow {
            radius: parent.radius
            spread: 10
            drop: 4
            strength: Theme.menuShadowOpacity
            hollow: true
        }
    }
    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.motion(120); easing.type: Easing.OutCubic }
        NumberAnimation { property: "scale"; from: 0.96; to: 1; duration: Theme.motion(160); easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Theme.motion(90); easing.type: Easing.InCubic }
    }
    delegate: PopupMenuItem {}
}
