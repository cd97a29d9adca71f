import QtQuick
import Corvena.Ui

// The sign-in page: the QR sign-in is its whole content.
Rectangle {
    id: page
    objectName: "api-connection-page"
    required property ApiConnectionPageState controller
    color: Theme.background

    QrLoginPage {
        anchors.fill: parent
        controller: page.controller.qrLogin
        onBack: page.controller.leave()
    }
}
