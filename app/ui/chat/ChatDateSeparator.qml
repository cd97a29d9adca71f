import QtQuick
import Corvena.Ui

// The day above its first message: a centred pill.
Item {
    id: separator
    property string label
    implicitHeight: pill.height + 24

    Rectangle {
        id: pill
        anchors.centerIn: parent
        width: text.implicitWidth + 22
        height: text.implicitHeight + 8
        radius: 30
        color: Theme.withAlpha(Theme.secondaryText, Theme.dark ? 0.18 : 0.1)
        Text {
            id: text
            anchors.centerIn: parent
            text: separator.label
            font: Theme.dayLabel.font
            color: Theme.secondaryText
        }
    }
}
