import QtQuick
import QtQuick.Controls
import Corvena.Ui

// The app's root view inside the host window.
Rectangle {
    id: root
    objectName: "root-view"
    anchors.fill: parent
    color: Theme.background

    Behavior on color {
        ColorAnimation { duration: Theme.themeChangeMs }
    }

    Column {
        anchors.centerIn: parent
        spacing: 12

        Label {
            objectName: "root-title"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Corvena"
            color: Theme.text
            font: Theme.displaySmall.font
        }
        BusySpinner {
            anchors.horizontalCenter: parent.horizontalCenter
        }
    }
}
