import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// One row of a meeting sheet: an icon, a title and an optional line under
// it, a chevron or a check mark at the end.
ListRow {
    id: row
    property string iconName
    property color iconTone: Theme.brand
    property bool chevron: false
    property bool marked: false

    Layout.fillWidth: true
    implicitHeight: subtitle.length > 0 ? 64 : 52
    interactive: enabled
    highlighted: marked
    leading: Component {
        Icon {
            name: row.iconName
            size: 22
            color: row.enabled ? row.iconTone : Theme.withAlpha(Theme.text, 0.38)
        }
    }
    trailing: Component {
        Icon {
            visible: row.chevron || row.marked
            name: row.marked ? "check" : "chevron_right"
            size: 20
            color: row.marked ? Theme.onlineDot : Theme.secondaryText
        }
    }
}
