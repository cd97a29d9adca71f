import QtQuick
import Corvena.Ui

// A rounded panel of the boost page on the theme's low surface.
Rectangle {
    id: panel
    default property alias content: inner.data
    property real padding: 16
    implicitHeight: inner.childrenRect.height + 2 * padding
    radius: 16
    color: Theme.surfaceContainerLow
    border.width: 0.9
    border.color: Theme.withAlpha(Theme.outlineVariant, 0.48)

    Item {
        id: inner
        x: panel.padding
        y: panel.padding
        width: panel.width - 2 * panel.padding
        height: childrenRect.height
    }
}
