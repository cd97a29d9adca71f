import QtQuick
import QtQuick.Controls

// The app's root view inside the host window.
Rectangle {
    id: root
    objectName: "root-view"
    anchors.fill: parent
    color: "#10131a"

    Column {
        anchors.centerIn: parent
        spacing: 12

        Label {
            objectName: "root-title"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Corvena"
            color: "#efeffb"
            font.pixelSize: 32
            font.weight: Font.DemiBold
        }
        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            running: true
        }
    }
}
