import QtQuick
import Corvena.Ui

// The app icon, 40 by 40 (the icon carries its own rounded corners).
Image {
    objectName: "brand-mark"
    source: "../assets/brand/corvena-icon.png"
    sourceSize: Qt.size(80, 80)
    width: 40
    height: 40
    fillMode: Image.PreserveAspectCrop
    smooth: true
    mipmap: true
    Accessible.role: Accessible.Graphic
    Accessible.name: "Corvena"
}
