import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// The comparison's header and rows: a label column and one column per paid tier; every
// cell of a row as high as its tallest one, every second row striped.
Column {
    id: table
    required property MembershipComparisonState controller
    readonly property color border: Theme.outlineVariant
    readonly property real labelWidth: controller.labelWidth
    readonly property real columnWidth: controller.columnWidth
    readonly property bool compact: controller.compact

    RowLayout {
        width: table.width
        spacing: 0
        Rectangle {
            Layout.preferredWidth: table.labelWidth
            Layout.fillHeight: true
            implicitHeight: corner.implicitHeight + 31
            color: Theme.surfaceContainerLow
            Text {
                id: corner
                x: 12
                y: 16
                width: parent.width - 20
                text: "权益"
                font.family: Theme.labelMedium.font.family
                font.pixelSize: Theme.labelMedium.font.pixelSize
                font.weight: Font.Bold
                color: Theme.secondaryText
            }
            Rectangle { anchors.right: parent.right; width: 1; height: parent.height; color: table.border }
        }
        Repeater {
            model: table.controller.tiers
            Rectangle {
                required property int index
                required property string name
                required property color accent
                Layout.preferredWidth: table.columnWidth
                Layout.fillHeight: true
                implicitHeight: pill.implicitHeight + 21
                color: Theme.withAlpha(Theme.brand, index % 2 === 0 ? 0.055 : 0.025)
                Rectangle {
                    id: pill
                    objectName: "membership-comparison-tier:" + index
                    anchors.centerIn: parent
                    width: Math.min(parent.width - 14, label.implicitWidth + label.padding * 2)
                    implicitHeight: label.implicitHeight
                    radius: height / 2
                    color: Theme.withAlpha(accent, 0.12)
                    border.width: 1
                    border.color: Theme.withAlpha(accent, 0.22)
                    Text {
                        id: label
                        anchors.fill: parent
                        padding: table.compact ? 5 : 6
                        leftPadding: table.compact ? 7 : 9
                        rightPadding: leftPadding
                        text: name
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.family: Theme.labelMedium.font.family
                        font.pixelSize: table.compact ? 12 : 13
                        font.weight: Font.ExtraBold
                        color: accent
                    }
                }
                Rectangle {
                    visible: index < table.controller.paidCount - 1
                    anchors.right: parent.right
                    width: 1
                    height: parent.height
                    color: table.border
                }
            }
        }
        Item { Layout.fillWidth: true; Layout.fillHeight: true }
    }

    Repeater {
        model: table.controller.rows
        RowLayout {
            id: row
            required property int index
            required property string label
            required property var values
            required property bool striped
            objectName: "membership-comparison-row:" + index
            width: table.width
            spacing: 0
            Rectangle {
                Layout.preferredWidth: table.labelWidth
                Layout.fillHeight: true
                implicitHeight: rowLabel.implicitHeight + 28
                color: row.striped ? Theme.surfaceContainerLow : Theme.surface
                Rectangle { width: parent.width; height: 1; color: table.border }
                Rectangle { anchors.right: parent.right; width: 1; height: parent.height; color: table.border }
                Text {
                    id: rowLabel
                    x: 12
                    y: 14
                    width: parent.width - 20
                    text: row.label
                    wrapMode: Text.Wrap
                    font.family: Theme.labelMedium.font.family
                    font.pixelSize: table.compact ? 11.5 : 12.5
                    font.weight: Font.Bold
                    lineHeight: 1.4
                    color: Theme.secondaryText
                }
            }
            Repeater {
                model: row.values
                Rectangle {
                    required property int index
                    required property string modelData
                    Layout.preferredWidth: table.columnWidth
                    Layout.fillHeight: true
                    implicitHeight: cell.implicitHeight + 28
                    color: row.striped ? Theme.withAlpha(Theme.brand, 0.025) : "transparent"
                    Rectangle { width: parent.width; height: 1; color: table.border }
                    Rectangle {
                        visible: index < table.controller.paidCount - 1
                        anchors.right: parent.right
                        width: 1
                        height: parent.height
                        color: table.border
                    }
                    Text {
                        id: cell
                        x: table.compact ? 8 : 11
                        y: 14
                        width: parent.width - (table.compact ? 15 : 21)
                        text: modelData
                        wrapMode: Text.Wrap
                        font.family: Theme.bodyMedium.font.family
                        font.pixelSize: table.compact ? 11.5 : 13
                        lineHeight: 1.55
                        color: Theme.text
                    }
                }
            }
            Item { Layout.fillWidth: true; Layout.fillHeight: true }
        }
    }
}
