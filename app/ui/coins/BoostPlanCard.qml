import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// One plan of the grid: the days with the discount and badge tag, the price
// (with the struck list price when it saves) and the daily figure.
Rectangle {
    id: card
    required property int index
    required property int days
    required property string title
    required property string tag
    required property string price
    required property string listPrice
    required property string daily
    required property bool selected
    required property bool highlight
    property BoostLook look
    property bool large: false
    property bool locked: false
    signal chosen()
    objectName: "post-boost-plan-" + days
    implicitHeight: column.implicitHeight + 24
    radius: 14
    color: selected ? look.planFill : Theme.surfaceContainerLow
    border.width: selected ? 1.45 : 0.9
    border.color: selected ? look.accent
                           : highlight ? Theme.withAlpha(look.accent, 0.36) : Theme.withAlpha(Theme.outlineVariant, 0.5)
    Accessible.role: Accessible.RadioButton
    Accessible.name: title + " " + price
    Accessible.checked: selected

    HoverHandler { cursorShape: card.locked ? Qt.ArrowCursor : Qt.PointingHandCursor }
    TapHandler { onTapped: if (!card.locked) card.chosen() }

    ColumnLayout {
        id: column
        x: 14
        y: 12
        width: card.width - 28
        spacing: 6
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Text {
                text: card.title
                font.family: Theme.titleSmall.font.family
                font.weight: Font.DemiBold
                font.pixelSize: card.large ? 17 : 16
                color: card.selected ? card.look.accent : Theme.text
            }
            Text {
                Layout.fillWidth: true
                visible: card.tag.length > 0
                text: card.tag
                elide: Text.ElideRight
                maximumLineCount: 1
                font: Theme.labelSmall.font
                color: card.look.accent
            }
        }
        RowLayout {
            spacing: 6
            Text {
                text: card.price
                font.family: Theme.titleMedium.font.family
                font.weight: Font.Bold
                font.pixelSize: card.large ? 20 : 18
                color: Theme.text
            }
            Text {
                visible: card.listPrice.length > 0
                text: card.listPrice
                font.family: Theme.bodySmall.font.family
                font.pixelSize: Theme.bodySmall.font.pixelSize
                font.strikeout: true
                color: Theme.secondaryText
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: card.daily
                elide: Text.ElideRight
                font: Theme.bodySmall.font
                color: Theme.secondaryText
            }
            Icon {
                visible: card.selected
                name: "check_circle"
                size: 16
                color: card.look.accent
            }
        }
    }
}
