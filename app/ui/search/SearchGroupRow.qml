import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// One public group: its picture tile, name, and handle with member count.
Rectangle {
    id: row
    required property SearchPageState controller
    required property string groupId
    required property string name
    required property string subtitle
    required property string avatarUrl
    objectName: "search-group-" + groupId
    implicitHeight: 68
    radius: 16
    color: hover.hovered ? Theme.withAlpha(Theme.text, Theme.dark ? 0.08 : 0.04) : Theme.surface
    border.width: 0.75
    border.color: Theme.hairline

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 12
        Rectangle {
            implicitWidth: 42
            implicitHeight: 42
            radius: 12
            color: Theme.brandContainer
            clip: true
            Icon {
                anchors.centerIn: parent
                visible: row.avatarUrl.length === 0
                name: "groups"
                size: 22
                color: Theme.brand
            }
            SocialImageView {
                anchors.fill: parent
                visible: row.avatarUrl.length > 0
                source: row.avatarUrl
                repository: row.controller.repository
                radius: 12
                fallback: Component {
                    Icon { name: "groups"; size: 22; color: Theme.brand }
                }
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: row.name
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Theme.bodyLarge.font.pixelSize
                font.weight: Font.DemiBold
                color: Theme.text
            }
            Text {
                Layout.fillWidth: true
                visible: row.subtitle.length > 0
                text: row.subtitle
                elide: Text.ElideRight
                maximumLineCount: 1
                font: Theme.labelMedium.font
                color: Theme.secondaryText
            }
        }
        Icon {
            name: "chevron_right"
            size: 22
            color: Theme.secondaryText
        }
    }
    HoverHandler { id: hover; cursorShape: row.groupId.length > 0 ? Qt.PointingHandCursor : Qt.ArrowCursor }
    TapHandler { onTapped: row.controller.openGroup(row.groupId) }
}
