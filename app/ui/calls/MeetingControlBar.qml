import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// The meeting's bottom bar: six slots of equal width in one rounded card.
// Each slot's look and whether a tap is taken are the controls' rules.
Rectangle {
    id: bar
    required property MeetingControlsState controls
    property bool compact: false
    property color onStage: "white"

    objectName: "meeting-controls"
    implicitHeight: row.implicitHeight + (compact ? 12 : 18)
    radius: compact ? 20 : 26
    color: Theme.withAlpha(onStage, 0.08)
    border.width: 1
    border.color: Theme.withAlpha(onStage, 0.1)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        spacing: 0
        Repeater {
            model: bar.controls.bar
            Item {
                id: cell
                required property var modelData
                readonly property var control: modelData
                readonly property bool faint: !control.enabled || control.dimmed
                readonly property color fill: control.destructive ? Theme.danger
                                            : control.amber ? Theme.withAlpha(Theme.tertiaryAccent, 0.26)
                                            : control.selected ? Theme.withAlpha(Theme.onlineDot, 0.24)
                                            : control.mutedAlert ? Theme.withAlpha(Theme.danger, 0.28)
                                            : Theme.withAlpha(bar.onStage, 0.08)
                readonly property color tint: faint ? Theme.withAlpha(bar.onStage, 0.32)
                                            : control.destructive ? "white"
                                            : control.amber ? Theme.tertiaryAccent
                                            : control.selected ? Theme.onlineDot
                                            : control.mutedAlert ? Theme.withAlpha(Theme.danger, 0.9)
                                            : bar.onStage
                objectName: "meeting-control-" + control.key
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                implicitHeight: column.implicitHeight
                Accessible.role: Accessible.Button
                Accessible.name: control.label
                Accessible.checked: control.selected

                Column {
                    id: column
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 4
                    Rectangle {
                        id: box
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: bar.compact ? 38 : 44
                        height: width
                        radius: cell.control.destructive ? width / 2 : (bar.compact ? 13 : 15)
                        color: hover.hovered && cell.control.enabled
                               ? Qt.lighter(cell.fill, 1.25) : cell.fill
                        border.width: 1
                        border.color: Theme.withAlpha(cell.tint, 0.22)
                        Behavior on color { ColorAnimation { duration: Theme.motion(160); easing.type: Easing.OutCubic } }
                        Icon {
                            anchors.centerIn: parent
                            name: cell.control.icon
                            size: bar.compact ? 20 : 22
                            color: cell.tint
                        }
                        Rectangle {
                            objectName: "meeting-control-badge-" + cell.control.key
                            visible: cell.control.badge.length > 0
                            x: parent.width - width + 6
                            y: -4
                            height: 18
                            width: Math.max(18, badgeText.implicitWidth + 10)
                            radius: 9
                            color: cell.control.badgeAmber ? Theme.tertiaryAccent : Theme.withAlpha(bar.onStage, 0.28)
                            Text {
                                id: badgeText
                                anchors.centerIn: parent
                                text: cell.control.badge
                                color: cell.control.badgeAmber ? (Theme.dark ? Theme.background : Theme.inverseSurface) : bar.onStage
                                font.family: Theme.labelSmall.font.family
                                font.pixelSize: Theme.labelSmall.font.pixelSize
                                font.weight: Font.DemiBold
                            }
                        }
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: cell.control.label
                        color: cell.control.destructive && !cell.faint ? Theme.withAlpha(Theme.danger, 0.95) : cell.tint
                        font.family: Theme.labelSmall.font.family
                        font.pixelSize: Theme.labelSmall.font.pixelSize
                        font.weight: cell.control.selected || cell.control.destructive ? Font.DemiBold : Font.Normal
                        elide: Text.ElideRight
                    }
                }
                HoverHandler {
                    id: hover
                    cursorShape: cell.control.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                }
                TapHandler {
                    onTapped: bar.controls.tapSlot(cell.control.key)
                }
            }
        }
    }
}
