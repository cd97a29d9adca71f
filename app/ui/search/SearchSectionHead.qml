import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// A section's name with an optional action at its end ("清空", "查看全部").
Item {
    id: head
    property string title
    property string actionText: ""
    property string actionObjectName: ""
    signal action()
    implicitHeight: 36

    Text {
        anchors.left: parent.left
        anchors.leftMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        text: head.title
        font.pixelSize: Theme.titleSmall.font.pixelSize
        font.weight: Font.DemiBold
        color: Theme.text
    }
    TextButton {
        objectName: head.actionObjectName
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        visible: head.actionText.length > 0
        text: head.actionText
        onClicked: head.action()
    }
}
