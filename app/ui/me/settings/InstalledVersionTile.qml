import QtQuick
import Corvena.Ui

// The row "版本": the installed version, copied on a tap, or asked again.
SettingsRow {
    id: tile
    objectName: "installed-version"
    required property InstalledVersionTileState version
    iconName: "info"
    title: "版本"
    subtitle: version.subtitle
    chevron: false
    interactive: version.status !== "running"
    trailing: Component {
        Icon {
            visible: tile.version.trailingIcon.length > 0
            name: tile.version.trailingIcon
            size: 20
            color: Theme.secondaryText
        }
    }
    onClicked: version.tap()
}
