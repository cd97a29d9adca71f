import QtQuick
import Corvena.Ui

// The frame of a form in the safety look: its content inside 20 of inner
// space on the surface, rounded, with a faint outline.
Rectangle {
    id: card
    default property alias content: inner.data
    property real padding: 20
    implicitWidth: inner.childrenRect.width + padding * 2
    implicitHeight: inner.childrenRect.height + padding * 2
    radius: 24
    color: Theme.surface
    border.width: 1
    border.color: Theme.withAlpha(Theme.outlineVariant, 0.45)
    Item {
        id: inner
        anchors.fill: parent
        anchors.margins: card.padding
    }
}
