import QtQuick
import Corvena.Ui

// A label chip with fully rounded ends.
Rectangle {
    id: pill
    property string text
    property color tone: Theme.inputFill
    property color textTone: Theme.text
    implicitWidth: label.implicitWidth + 20
    implicitHeight: label.implicitHeight + 8
    radius: height / 2
    color: tone
    Text {
        id: label
        anchors.centerIn: parent
        text: pill.text
        font.family: Theme.labelSmall.font.family
        font.pixelSize: 11
        font.weight: Font.DemiBold
        color: pill.textTone
    }
}
