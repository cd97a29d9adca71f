import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// One group of the hub: the rows of the hub's model that belong to it.
SettingsGroup {
    id: hubGroup
    required property SettingsHubState hub

    Repeater {
        model: hubGroup.hub.rows
        delegate: SettingsRow {
            required property var model
            objectName: "settings-row-" + model.key
            visible: model.group === hubGroup.title
            iconName: model.icon
            title: model.title
            subtitle: model.subtitle
            divider: !model.lastInGroup
            enabled: model.available
            chevron: model.available
            onClicked: hubGroup.hub.open(model.key)
        }
    }
}
