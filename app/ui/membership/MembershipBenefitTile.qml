import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// One benefit of the pass sheet: icon and the "已开通" / "未开通" tag, title and
// description; opened ones in the pass's violet and gold, the others grey.
Rectangle {
    id: tile
    required property string title
    required property string description
    required property bool included
    required property string icon
    required property string tag
    required property string tooltip
    required property string accessibleLabel

    readonly property color tint: included ? (Theme.dark ? "#D4BDF4" : "#80619F")
                                           : (Theme.dark ? "#A5A1AD" : "#918D99")
    objectName: "membership-benefit:" + title
    implicitHeight: Math.max(102, column.implicitHeight + 24)
    radius: 14
    color: included ? (Theme.dark ? "#30283E" : "#F7F3FF") : (Theme.dark ? "#28282E" : "#F5F5F7")
    border.width: 1
    border.color: included ? Theme.withAlpha(tint, 0.18) : Theme.withAlpha(Theme.hairline, 0.25)
    Accessible.role: Accessible.StaticText
    Accessible.name: accessibleLabel

    HoverHandler { id: hover }
    HintToolTip {
        visible: hover.hovered
        delay: 600
        text: tile.tooltip
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 6
        RowLayout {
            Layout.fillWidth: true
            Icon {
                name: tile.icon
                size: 20
                color: tile.tint
            }
            Item { Layout.fillWidth: true }
            Text {
                text: tile.tag
                font: Theme.labelSmall.font
                color: tile.included ? (Theme.dark ? "#EDC66F" : "#A36A12") : tile.tint
                Accessible.ignored: true
            }
        }
        Text {
            Layout.fillWidth: true
            text: tile.title
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font: Theme.titleSmall.font
            color: tile.included ? Theme.text : tile.tint
            Accessible.ignored: true
        }
        Text {
            Layout.fillWidth: true
            text: tile.description
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font: Theme.bodySmall.font
            color: tile.tint
            Accessible.ignored: true
        }
    }
}
