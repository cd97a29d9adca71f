import QtQuick
import Corvena.Ui

// "奖励与金币": the coin hub as the me tab's page, showing the wallet.
Rectangle {
    id: page
    required property CoinHubState controller
    objectName: "coin-hub-page"
    color: Theme.surface

    PageHeader {
        id: appBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "奖励与金币"
        centered: true
        scrolled: hubBody.contentY > 0
        onBack: page.controller.leave()
    }
    CoinHub {
        id: hubBody
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        hub: page.controller
    }
}
