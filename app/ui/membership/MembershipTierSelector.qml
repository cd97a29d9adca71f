import QtQuick
import Corvena.Ui

// One button per tier of the catalogue, the selected one on the surface in its accent;
// two columns for large text or below 280 px, else one per tier (at most four).
Rectangle {
    id: selector
    required property MembershipShowcaseState controller
    objectName: "membership-tier-selector"
    readonly property int columns: controller.selectorColumns(width - 8)
    readonly property real buttonWidth: (width - 8 - (columns - 1) * 4) / columns
    implicitHeight: flow.implicitHeight + 8
    radius: 16
    color: Theme.surfaceContainerLow

    Flow {
        id: flow
        x: 4
        y: 4
        width: selector.width - 8
        spacing: 4
        Repeater {
            model: selector.controller.tierButtons
            Rectangle {
                id: button
                required property string tierId
                required property string label
                required property bool selected
                required property color accent
                objectName: "membership-tier:" + tierId
                width: selector.buttonWidth
                height: Math.max(44, text.implicitHeight + 20)
                radius: 12
                color: selected ? Theme.surface
                     : hover.hovered && enabled ? Theme.withAlpha(Theme.text, Theme.hoverOpacity) : "transparent"
                enabled: !selector.controller.busy
                Accessible.role: Accessible.Button
                Accessible.name: label
                Text {
                    id: text
                    anchors.fill: parent
                    anchors.leftMargin: 4
                    anchors.rightMargin: 4
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    text: button.label
                    elide: Text.ElideRight
                    font.family: Theme.labelLarge.font.family
                    font.pixelSize: 14
                    font.weight: button.selected ? Font.Bold : Font.Medium
                    color: button.selected ? button.accent : Theme.secondaryText
                }
                HoverHandler {
                    id: hover
                    cursorShape: button.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                }
                TapHandler {
                    enabled: button.enabled
                    onTapped: selector.controller.selectTier(button.tierId)
                }
            }
        }
    }
}
