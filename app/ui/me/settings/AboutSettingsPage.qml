import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// "关于与更新": the installed version, and the way to the update page.
SettingsScaffold {
    id: page
    objectName: "about-settings-page"
    required property InstalledVersionTileState controller
    property SettingsRoutes routes
    title: "关于与更新"
    onBack: if (page.routes) page.routes.close(page.controller)

    SettingsGroup {
        Layout.fillWidth: true
        InstalledVersionTile {
            version: page.controller
            divider: true
        }
        SettingsRow {
            objectName: "settings-check-update"
            iconName: "system_update"
            title: "检查更新"
            onClicked: if (page.routes) page.routes.open("update")
        }
    }
}
