import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// The content of a post's options panel: one row per entry
// {value, label, icon, destructive}; a tap closes the panel with its value.
ColumnLayout {
    id: menu
    property FloatingPanelRequest panel
    property var entries: []
    spacing: 0
    objectName: "post-menu-panel"

    Repeater {
        model: menu.entries
        delegate: ColumnLayout {
            required property var modelData
            required property int index
            Layout.fillWidth: true
            spacing: 0
            Rectangle {
                // A hairline sets the destructive entry apart.
                visible: modelData.destructive && index > 0
                Layout.fillWidth: true
                Layout.leftMargin: 18
                Layout.rightMargin: 18
                implicitHeight: 1
                color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
            }
            PostMenuRow {
                // An entry may carry a key of its own and be disabled.
                objectName: modelData.key ? modelData.key : "post-menu-" + modelData.value
                enabled: modelData.enabled !== false
                Layout.fillWidth: true
                label: modelData.label
                iconName: modelData.icon
                destructive: modelData.destructive
                onClicked: if (menu.panel) menu.panel.close(modelData.value)
            }
        }
    }
}
