import QtQuick
import QtQuick.Controls
import Corvena.Ui

// The small menus of the contacts section, in the kit's colours.
Menu {
    id: menu
    padding: 6
    background: Rectangle {
        implicitWidth: 184
        radius: 12
        color: Theme.surface
        border.width: 1
        border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
    }
    delegate: MenuItem {
        id: entry
        implicitHeight: 38
        contentItem: Text {
            leftPadding: 10
            text: entry.text
            font: Theme.bodyMedium.font
            color: entry.enabled ? Theme.text : Theme.withAlpha(Theme.text, 0.38)
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 8
            color: entry.highlighted ? Theme.withAlpha(Theme.text, Theme.hoverOpacity * 2) : "transparent"
        }
        HoverHandler { cursorShape: Qt.PointingHandCursor }
    }
}
