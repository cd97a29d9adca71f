import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// One tier: its name with a compact badge preview and a radio mark, the
// description (or "暂未上架") and the tier's benefit tags.
Rectangle {
    id: card
    required property string tierId
    required property string name
    required property string description
    required property bool enabled
    required property bool selected
    required property bool superTier
    required property string badgeStyle
    required property var tags
    property bool locked: false
    signal chosen()
    objectName: "post-boost-tier-" + tierId
    implicitHeight: column.implicitHeight + 28
    radius: 16
    color: selected ? look.tierFill : Theme.surfaceContainerLow
    border.width: selected ? 1.4 : 0.9
    border.color: selected ? look.accent : Theme.withAlpha(Theme.outlineVariant, 0.48)
    Accessible.role: Accessible.RadioButton
    Accessible.name: name
    Accessible.checked: selected

    BoostLook {
        id: look
        superTier: card.superTier
        dark: Theme.dark
    }

    HoverHandler {
        cursorShape: card.enabled && !card.locked ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
    TapHandler {
        onTapped: if (card.enabled && !card.locked) card.chosen()
    }

    ColumnLayout {
        id: column
        x: 16
        y: 14
        width: card.width - 32
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                text: card.name
                font: Theme.titleSmall.font
                color: card.selected ? look.accent : Theme.text
            }
            PostBoostBadge {
                compact: true
                tier: card.tierId
                name: card.name
                style: card.badgeStyle
            }
            Item { Layout.fillWidth: true }
            Rectangle {
                objectName: "post-boost-radio"
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                radius: 10
                color: card.selected ? look.accent : "transparent"
                border.width: card.selected ? 0 : 1.5
                border.color: Theme.outlineVariant
                Icon {
                    anchors.centerIn: parent
                    visible: card.selected
                    name: "check"
                    size: 14
                    color: look.buttonText
                }
            }
        }
        Text {
            Layout.fillWidth: true
            text: card.description
            wrapMode: Text.Wrap
            font: Theme.bodySmall.font
            color: Theme.secondaryText
        }
        Flow {
            Layout.fillWidth: true
            spacing: 6
            Repeater {
                model: card.tags
                delegate: Rectangle {
                    required property string modelData
                    implicitWidth: tagText.implicitWidth + 16
                    implicitHeight: tagText.implicitHeight + 6
                    radius: 8
                    color: look.tagFill
                    border.width: 0.75
                    border.color: card.superTier ? look.tagBorder : Theme.withAlpha(Theme.outlineVariant, 0.5)
                    Text {
                        id: tagText
                        anchors.centerIn: parent
                        text: modelData
                        font: Theme.labelSmall.font
                        color: look.tagText
                    }
                }
            }
        }
    }
}
