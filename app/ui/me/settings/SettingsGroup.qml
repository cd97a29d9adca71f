import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// A titled card of settings rows; the rows go inside, one per line, with a
// divider between two of them.
ColumnLayout {
    id: group
    property string title
    default property alias rows: card.data
    spacing: 8

    Text {
        Layout.leftMargin: 4
        visible: group.title.length > 0
        text: group.title
        font.family: Theme.labelMedium.font.family
        font.pixelSize: 12
        font.bold: true
        font.letterSpacing: 0.3
        color: Theme.brand
    }
    Rectangle {
        Layout.fillWidth: true
        Layout.bottomMargin: 18
        implicitHeight: card.implicitHeight
        radius: 18
        color: Theme.surfaceContainerLow
        border.width: 0.7
        border.color: Theme.withAlpha(Theme.outlineVariant, 0.35)
        clip: true
        ColumnLayout {
            id: card
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 0
        }
    }
}
