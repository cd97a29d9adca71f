import QtQuick
import Corvena.Ui

// The keyboard focus outline around a control.
Rectangle {
    property real cornerRadius: 16
    anchors.fill: parent
    anchors.margins: -3
    radius: cornerRadius + 3
    color: "transparent"
    border.width: 2
    border.color: Theme.brand
}
