import QtQuick
import Corvena.Ui

// The gold coin with the product's initial.
Item {
    id: coin
    property real diameter: 40
    implicitWidth: diameter
    implicitHeight: diameter
    Accessible.ignored: true

    Rectangle {
        x: coin.diameter * 0.09
        y: coin.diameter * 0.09 + coin.diameter * 0.12
        width: coin.diameter * 0.82
        height: width
        radius: width / 2
        color: Qt.rgba(0x7D / 255, 0x51 / 255, 0x1B / 255, 48 / 255 * 0.6)
    }
    Rectangle {
        id: outer
        x: coin.diameter * 0.09
        y: coin.diameter * 0.09
        width: coin.diameter * 0.82
        height: width
        radius: width / 2
        border.width: coin.diameter * 0.035
        border.color: "#FFE5A4"
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: "#FFF3BC" }
            GradientStop { position: 0.55; color: "#EEBC55" }
            GradientStop { position: 1; color: "#BB7829" }
        }
        Rectangle {
            anchors.centerIn: parent
            width: parent.width * 0.74
            height: width
            radius: width / 2
            border.width: coin.diameter * 0.025
            border.color: "#BD8333"
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: "#FFE7A0" }
                GradientStop { position: 1; color: "#F5CA72" }
            }
            Text {
                anchors.centerIn: parent
                anchors.verticalCenterOffset: coin.diameter * 0.02
                text: "C"
                color: "#FFF6D9"
                font.pixelSize: Math.max(1, coin.diameter * 0.47)
                font.weight: Font.ExtraBold
            }
            Text {
                anchors.centerIn: parent
                text: "C"
                color: "#A16B26"
                font.pixelSize: Math.max(1, coin.diameter * 0.47)
                font.weight: Font.ExtraBold
            }
        }
    }
}
