import QtQuick
import Corvena.Ui

// A big amount: the prefix small, the integer part large, the decimals smaller; scaled
// down (never up) to fit the width. Read as one label.
Item {
    id: amount
    property string amountText
    property string prefix
    property color color: Theme.text
    implicitHeight: label.implicitHeight
    implicitWidth: label.implicitWidth
    Accessible.role: Accessible.StaticText
    Accessible.name: prefix + amountText

    readonly property var parts: amountText.split(".")
    Text {
        id: label
        anchors.verticalCenter: parent.verticalCenter
        transformOrigin: Item.Left
        scale: implicitWidth > amount.width && amount.width > 0 ? amount.width / implicitWidth : 1
        textFormat: Text.RichText
        color: amount.color
        font.family: Theme.displaySmall.font.family
        font.pixelSize: 42
        font.weight: Font.ExtraBold
        font.letterSpacing: -1.2
        lineHeight: 1.2
        text: (amount.prefix.length > 0 ? "<span style=\"font-size:24px\">" + amount.prefix + " </span>" : "")
              + amount.parts[0]
              + (amount.parts.length === 2 ? "<span style=\"font-size:26px\">." + amount.parts[1] + "</span>" : "")
        Accessible.ignored: true
    }
}
