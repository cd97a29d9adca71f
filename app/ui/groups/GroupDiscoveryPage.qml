import QtQuick
import Corvena.Ui

// "发现群组": the public group directory as a page of its own.
Rectangle {
    id: page
    objectName: "group-discovery-page"
    required property GroupDiscoveryState controller
    color: Theme.background

    Component.onDestruction: controller.close()

    PageHeader {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 4
        title: "发现群组"
        onBack: page.controller.closeRequested()
    }
    GroupDiscoveryView {
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        controller: page.controller
    }
}
