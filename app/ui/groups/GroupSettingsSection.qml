import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// The card of a group settings screen: its rows, one under the other, with
// thin dividers that start after the icon column.
Rectangle {
    id: section
    default property alias rows: column.data
    implicitHeight: column.implicitHeight
    radius: 16
    color: Theme.surface
    border.width: 0.75
    border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
    clip: true

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 0
    }
    // Dividers between visible rows, from the label column on.
    Repeater {
        model: column.children.length
        Rectangle {
            required property int index
            readonly property Item above: column.children[index]
            visible: index > 0 && above !== undefined && above.visible && above.height > 0
                     && section.firstVisibleBefore(index)
            x: 62
            y: above ? above.y : 0
            width: section.width - 62
            height: 1
            color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
        }
    }
    function firstVisibleBefore(index) {
        for (let i = 0; i < index; ++i)
            if (column.children[i].visible && column.children[i].height > 0)
                return true
        return false
    }
}
