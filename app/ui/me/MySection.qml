import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// A caption over a rounded card of the tab's rows; hidden without rows.
ColumnLayout {
    id: section
    required property MyPageState page
    required property string title
    required property var rows
    property string key
    objectName: "my-section-" + key
    visible: repeater.count > 0
    spacing: 8

    Text {
        Layout.leftMargin: 4
        text: section.title
        font.family: Theme.labelMedium.font.family
        font.pixelSize: 12
        font.weight: Font.DemiBold
        font.letterSpacing: 0.4
        color: Theme.secondaryText
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: column.implicitHeight
        radius: 18
        color: Theme.surface
        border.width: 0.7
        border.color: Theme.withAlpha(Theme.outlineVariant, 0.45)
        clip: true
        ColumnLayout {
            id: column
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 0
            Repeater {
                id: repeater
                model: section.rows
                delegate: SettingsRow {
                    required property string key
                    required title
                    required subtitle
                    required property string glyph
                    required property bool highlight
                    required property bool last
                    objectName: "my-row-" + key
                    Layout.fillWidth: true
                    iconName: glyph
                    accent: highlight ? Theme.tertiaryAccent : Theme.brand
                    iconTile: 38
                    divider: !last
                    dividerIndent: 62
                    onClicked: section.page.open(key)
                }
            }
        }
    }
}
