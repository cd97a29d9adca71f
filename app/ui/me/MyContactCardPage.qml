import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// "我的二维码": the contact card, 360 wide, centred in a scrolling page.
SettingsScaffold {
    id: page
    objectName: "my-qr-page"
    required property ContactCardState controller
    title: "我的二维码"
    maxWidth: 360
    onBack: page.controller.close()

    MyContactCard {
        Layout.fillWidth: true
        controller: page.controller
    }
}
