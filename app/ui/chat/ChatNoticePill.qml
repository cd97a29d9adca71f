import QtQuick
import Corvena.Ui

// A centred note in the timeline: a system notice, or the user's own
// recalled message.
Item {
    id: notice
    property string text
    implicitHeight: pill.height + 12

    Rectangle {
        id: pill
        anchors.centerIn: parent
        width: Math.min(label.implicitWidth + 24, notice.width - 48)
        height: label.implicitHeight + 10
        radius: 16
        color: Theme.withAlpha(Theme.surfaceContainerLow, 0.68)
        border.width: 1
        border.color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
        Text {
            id: label
            anchors.centerIn: parent
            width: parent.width - 24
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: notice.text
            font: Theme.bodySmall.font
            color: Theme.secondaryText
        }
    }
}
