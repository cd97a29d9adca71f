import QtQuick
import Corvena.Ui

// The wallet's card: surface colour, corner radius 22, a faint border and shadow.
Rectangle {
    id: panel
    property real padding: 20
    default property alias content: holder.data
    implicitWidth: holder.childrenRect.width + padding * 2
    implicitHeight: holder.childrenRect.height + padding * 2
    radius: 22
    color: Theme.surface
    border.width: 1
    border.color: Theme.withAlpha(Theme.outlineVariant, 0.5)
    SoftShadow {
        radius: panel.radius
        spread: 18
        drop: 6
        strength: 7 / 255 * 3
        hollow: true
    }
    Item {
        id: holder
        x: panel.padding
        y: panel.padding
        width: panel.width - panel.padding * 2
        height: panel.height - panel.padding * 2
    }
}
