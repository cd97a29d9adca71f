import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// Desktop sign-in by QR code: a signed-in phone scans the code and confirms.
Rectangle {
    id: page
    objectName: "qr-login-page"
    required property QrLoginPageState controller
    // The user leaves the page (the connection page closes on it).
    signal back()

    color: Theme.background
    focus: true
    Keys.onEscapePressed: page.back()

    readonly property color toneColour: controller.statusTone === "error" ? Theme.error
                                      : controller.statusTone === "primary" ? Theme.brand
                                      : Theme.secondaryText

    PageHeader {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 4
        title: "手机扫码登录"
        backObjectName: "qr-login-back"
        scrolled: scroller.contentY > 0
        onBack: page.back()
    }

    Flickable {
        id: scroller
        anchors.top: header.bottom
        anchors.topMargin: 8
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        contentWidth: width
        contentHeight: Math.max(height, card.y + card.height + 16)
        ScrollBar.vertical: ScrollBar {
            policy: scroller.contentHeight > scroller.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
        }

        Rectangle {
            id: card
            objectName: "qr-login-card"
            width: Math.min(scroller.width - 48, 480)
            // Fits the default 1100 × 720 window under its title bar.
            implicitHeight: content.implicitHeight + 48
            height: implicitHeight
            x: (scroller.width - width) / 2
            // A little above the middle, where the eye rests.
            y: Math.max(8, (scroller.height - height) / 2 - 24)
            radius: 24
            color: Theme.surface
            border.width: 0.75
            border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)

            ColumnLayout {
                id: content
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 24
                spacing: 0

                Rectangle {
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: 48
                    implicitHeight: 48
                    radius: 16
                    color: Theme.brandContainer
                    Icon {
                        anchors.centerIn: parent
                        name: "qr_code_2"
                        size: 28
                        color: Theme.brand
                    }
                }

                Text {
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                    horizontalAlignment: Text.AlignHCenter
                    text: "使用手机确认登录"
                    font: Theme.headlineSmall.font
                    color: Theme.text
                }

                Text {
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "打开 Corvena 手机端「扫一扫」，扫描后在手机上确认。密码不会输入或保存在这台电脑。"
                    font: Theme.bodyMedium.font
                    lineHeight: Theme.bodyMedium.lineHeight
                    color: Theme.secondaryText
                }

                Item {
                    id: box
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 16
                    implicitWidth: 250
                    implicitHeight: 250

                    QrCodeItem {
                        objectName: "qr-login-code"
                        anchors.fill: parent
                        visible: page.controller.showsCode
                        text: page.controller.payload
                        quietZone: 2
                        radius: 20
                    }
                    // A hairline frame, so the white code sits on the white card as a tile.
                    Rectangle {
                        anchors.fill: parent
                        visible: page.controller.showsCode && !Theme.dark
                        radius: 20
                        color: "transparent"
                        border.width: 1
                        border.color: Theme.hairline
                    }

                    Rectangle {
                        objectName: "qr-login-placeholder"
                        anchors.fill: parent
                        visible: !page.controller.showsCode
                        radius: 20
                        color: Theme.withAlpha(Theme.inputFill, Theme.dark ? 0.7 : 1)
                        border.width: 0.75
                        border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)

                        BusySpinner {
                            objectName: "qr-login-spinner"
                            anchors.centerIn: parent
                            visible: page.controller.loading
                        }

                        Column {
                            anchors.centerIn: parent
                            width: parent.width - 40
                            spacing: 12
                            visible: !page.controller.loading

                            Icon {
                                anchors.horizontalCenter: parent.horizontalCenter
                                name: page.controller.placeholderIcon
                                size: 44
                                color: Theme.withAlpha(Theme.secondaryText, 0.8)
                            }
                            Text {
                                objectName: "qr-login-placeholder-text"
                                width: parent.width
                                horizontalAlignment: Text.AlignHCenter
                                wrapMode: Text.Wrap
                                text: page.controller.placeholderText
                                font: Theme.titleSmall.font
                                color: Theme.secondaryText
                            }
                        }
                    }
                }

                Row {
                    objectName: "qr-login-status"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 14
                    spacing: 6

                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: page.controller.statusIcon
                        size: 18
                        color: page.toneColour
                    }
                    Text {
                        objectName: "qr-login-status-text"
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, content.width - 24)
                        text: page.controller.statusText
                        font: Theme.labelLarge.font
                        color: page.toneColour
                        elide: Text.ElideRight
                    }
                }

                Text {
                    objectName: "qr-login-message"
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    visible: page.controller.message.length > 0
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: page.controller.message
                    font: Theme.bodySmall.font
                    lineHeight: Theme.bodySmall.lineHeight
                    color: Theme.error
                }

                FilledButton {
                    objectName: "qr-login-refresh"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 14
                    Layout.preferredWidth: 250
                    visible: !page.controller.loading
                    // Quieter while the code on screen can still be scanned.
                    readonly property bool urgent: !page.controller.showsCode
                    tone: urgent ? Theme.brand : Theme.brandContainer
                    contentTone: urgent ? Theme.onBrand : Theme.brand
                    text: "刷新二维码"
                    iconName: "refresh"
                    onClicked: page.controller.refresh()
                }
            }
        }
    }
}
