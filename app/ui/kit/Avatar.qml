import QtQuick
import Corvena.Ui

// A round avatar: the picture when there is one, else the initial on a disc
// of the brand's container colour.
Item {
    id: avatar
    property real size: 40
    property var image
    property bool hasImage: false
    property string initial: "?"
    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: Theme.brandContainer
        visible: !avatar.hasImage
        Text {
            anchors.centerIn: parent
            text: avatar.initial
            font.weight: Font.Bold
            font.pixelSize: Math.round(avatar.size * 0.42)
            color: Theme.brand
        }
    }
    Loader {
        anchors.fill: parent
        active: avatar.hasImage
        sourceComponent: RoundImage {
            image: avatar.image
        }
    }
}
