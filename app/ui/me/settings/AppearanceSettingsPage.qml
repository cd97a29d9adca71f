import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// "外观": one row per appearance mode, the current one marked.
SettingsScaffold {
    id: page
    objectName: "appearance-settings-page"
    required property SettingsHubState controller
    property SettingsRoutes routes
    title: "外观"
    onBack: if (page.routes) page.routes.close(page.controller)

    SettingsGroup {
        Layout.fillWidth: true
        Repeater {
            model: [
                { title: "系统", subtitle: "跟随系统设置", icon: "brightness_auto" },
                { title: "白天", subtitle: "使用明亮背景", icon: "light_mode" },
                { title: "夜间", subtitle: "使用深色背景", icon: "dark_mode" }
            ]
            delegate: SettingsRow {
                id: modeRow
                required property var modelData
                required property int index
                objectName: "appearance-mode-" + index
                iconName: modelData.icon
                title: modelData.title
                subtitle: modelData.subtitle
                divider: index < 2
                chevron: false
                trailing: Component {
                    Icon {
                        visible: page.controller.appearanceMode === modeRow.index
                        name: "check_circle"
                        size: 22
                        color: Theme.brand
                    }
                }
                onClicked: page.controller.setAppearanceMode(index)
            }
        }
    }
}
