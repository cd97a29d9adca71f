import QtQuick
import Corvena.Ui

// A small rounded label: 11 px, weight 600, fully rounded ends.
Rectangle {
    id: pill
    property alias text: label.text
    property color textColor: Theme.text
    property color background: Theme.surfaceContainerLow
    implicitWidth: label.implicitWidth + 20
    implicitHeight: label.implicitHeight + 10
    radius: 20
    color: background
    Text {
        id: label
        anchors.centerIn: parent
        font.family: Theme.labelSmall.font.family
        font.pixelSize: 11
        font.weight: Font.DemiBold
        color: pill.textColor
    }
}
