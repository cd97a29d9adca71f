import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// One perk on a surface card: the icon in a tinted tile, the value and its caption.
Rectangle {
    id: perk
    property string icon
    property string value
    property string caption
    property color tone: Theme.brand
    property bool emphasised: false
    readonly property bool narrow: width < 190
    implicitHeight: row.implicitHeight + 36
    implicitWidth: 240
    radius: 18
    color: Theme.surface
    border.width: 0.75
    border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)

    RowLayout {
        id: row
        x: perk.narrow ? 10 : 14
        y: 18
        width: perk.width - 2 * x
        spacing: perk.narrow ? 8 : 10
        Rectangle {
            readonly property real side: perk.narrow ? 28 : 36
            Layout.alignment: Qt.AlignTop
            implicitWidth: side
            implicitHeight: side
            radius: 12
            color: Theme.withAlpha(perk.tone, 0.1)
            Icon {
                anchors.centerIn: parent
                name: perk.icon
                size: parent.side * 0.61
                color: perk.tone
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6
            Text {
                Layout.fillWidth: true
                text: perk.value
                wrapMode: Text.Wrap
                font.family: Theme.titleSmall.font.family
                font.pixelSize: perk.emphasised ? (perk.narrow ? 18 : 22) : (perk.narrow ? 12 : 13)
                font.weight: Font.Bold
                lineHeight: 1.3
                color: Theme.text
            }
            Text {
                Layout.fillWidth: true
                text: perk.caption
                wrapMode: Text.Wrap
                font.family: Theme.labelSmall.font.family
                font.pixelSize: 10
                lineHeight: 1.5
                color: Theme.secondaryText
            }
        }
    }
}
