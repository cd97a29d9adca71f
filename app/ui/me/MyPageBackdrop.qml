import QtQuick
import Corvena.Ui

// The account's background picture behind the header, blurred into the
// page: decoded tiny and drawn large (the software renderer has no blur
// shader), over a fixed diagonal gradient, with washes of the page colour.
Item {
    id: backdrop
    objectName: "my-page-backdrop"
    property var repository: null
    property string source
    property color pageColor: Theme.background
    clip: true
    enabled: false
    Accessible.ignored: true
    layer.enabled: true

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Theme.dark ? "#1B1733" : "#E6E4FB" }
            GradientStop { position: 1; color: Theme.dark ? "#10243A" : "#DCEBFA" }
        }
    }
    SocialImageView {
        visible: backdrop.source.length > 0
        anchors.centerIn: parent
        width: parent.width * 1.12
        height: parent.height * 1.12
        source: backdrop.source
        repository: backdrop.repository
        fit: FittedImage.Cover
        edge: 18
    }
    Rectangle {
        anchors.fill: parent
        color: backdrop.pageColor
        opacity: Theme.dark ? 0.55 : 0.30
    }
    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.withAlpha(backdrop.pageColor, 0.04) }
            GradientStop { position: 0.34; color: Theme.withAlpha(backdrop.pageColor, 0.14) }
            GradientStop { position: 0.72; color: Theme.withAlpha(backdrop.pageColor, 0.7) }
            GradientStop { position: 1; color: backdrop.pageColor }
        }
    }
}
