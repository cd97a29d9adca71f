import QtQuick
import Corvena.Ui

// A centred note in the timeline: a system notice, or the user's own
// recalled message.
Item {
    id: notice
    property string text
    // "重新编辑" after the text, for a recalled message whose content is kept.
    property bool reeditable: false
    signal reedit()
    implicitHeight: pill.height + 12

    Rectangle {
        id: pill
        anchors.centerIn: parent
        width: Math.min(label.implicitWidth + (link.visible ? link.implicitWidth + 8 : 0) + 24,
                        notice.width - 48)
        height: label.implicitHeight + 10
        radius: 16
        color: Theme.withAlpha(Theme.surfaceContainerLow, 0.68)
        border.width: 1
        border.color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
        Row {
            anchors.centerIn: parent
            spacing: 8
            Text {
                id: label
                width: Math.min(implicitWidth, pill.width - 24 - (link.visible ? link.width + 8 : 0))
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: notice.text
                font: Theme.bodySmall.font
                color: Theme.secondaryText
            }
            Text {
                id: link
                objectName: "recalled-reedit"
                visible: notice.reeditable
                text: "重新编辑"
                font.pixelSize: Theme.bodySmall.font.pixelSize
                font.weight: Font.Bold
                color: Theme.brand
                HoverHandler { cursorShape: Qt.PointingHandCursor }
                TapHandler { onTapped: notice.reedit() }
            }
        }
    }
}
