import QtQuick
import Corvena.Ui

// A glyph of the Material Icons font, named by its ligature ("cloud_off").
Text {
    property string name
    property real size: 24
    text: name
    color: Theme.text
    font.family: "Material Icons"
    font.pixelSize: size
    width: size
    height: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
