import QtQuick
import Corvena.Ui

// The 40 × 40 mark of a payment method: a brand image on a white bordered square, a
// coloured square with an icon and a letter, or the theme's wallet square.
Rectangle {
    id: mark
    property string methodId
    implicitWidth: 40
    implicitHeight: 40
    width: 40
    height: 40
    radius: 12
    Accessible.ignored: true

    PaymentMethodMarkState {
        id: look
        methodId: mark.methodId
    }
    readonly property color foreground: look.themed ? Theme.onBrand : "white"
    color: look.image.length > 0 ? "white" : look.themed ? Theme.brand : look.color
    border.width: look.image.length > 0 ? 1 : 0
    border.color: "#E4E8EF"

    Image {
        visible: look.image.length > 0
        anchors.fill: parent
        anchors.margins: 5
        source: look.image
        sourceSize: Qt.size(60, 60)
        fillMode: Image.PreserveAspectFit
        smooth: true
    }
    Icon {
        visible: look.image.length === 0
        anchors.centerIn: parent
        name: look.icon
        size: look.letter.length > 0 ? 28 : 21
        color: mark.foreground
        opacity: look.letter.length > 0 ? 0.28 : 1
    }
    Text {
        visible: look.letter.length > 0
        anchors.centerIn: parent
        text: look.letter
        color: mark.foreground
        font.family: Theme.bodyMedium.font.family
        font.pixelSize: look.letter.length === 1 ? Theme.titleMedium.font.pixelSize : Theme.labelSmall.font.pixelSize
        font.weight: Font.ExtraBold
    }
}
