import QtQuick
import Corvena.Ui

// A card of the coin hub: the surface at 92 % under a faint outline, its child clipped.
Rectangle {
    id: surface
    default property alias content: holder.data
    implicitHeight: holder.childrenRect.height
    radius: 22
    color: Theme.withAlpha(Theme.surface, 0.92)
    border.width: 1
    border.color: Theme.withAlpha(Theme.outlineVariant, 0.6)
    clip: true
    Item {
        id: holder
        anchors.fill: parent
    }
}
