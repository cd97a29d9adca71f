import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The app's first view: the legal consent until it is given, then the root
// view, built once and kept for the app's whole life.
Rectangle {
    id: gate
    objectName: "app-entry-gate"
    anchors.fill: parent
    required property AppEntryGateState controller
    // The root view's state; the root view is made from it on first need.
    required property RootViewState rootView
    // The window's own title bar; without one (tests) the bar draws and does nothing.
    property WindowsTitleBarState titleBar: null
    color: Theme.background

    Behavior on color {
        ColorAnimation { duration: Theme.motion(Theme.themeChangeMs) }
    }

    // The host window has no system caption: the bar stands above every screen,
    // the consent screen included.
    WindowsTitleBar {
        anchors.fill: parent
        controller: gate.titleBar

        Item {
            anchors.fill: parent

            Loader {
                id: app
                objectName: "entry-app"
                anchors.fill: parent
                active: gate.controller.appBuilt
                visible: gate.controller.canBuildApp
                sourceComponent: RootView {
                    view: gate.rootView
                }
            }

            // The mobile update layers; a desktop never has a release to offer.
            Loader {
                anchors.fill: parent
                active: gate.controller.accepted && gate.controller.updates !== null && gate.controller.updates.screenVisible
                sourceComponent: AppUpdateScreen {
                    controller: gate.controller.updates
                    focus: true
                }
            }
            Loader {
                anchors.fill: parent
                active: gate.controller.accepted && gate.controller.updates !== null && gate.controller.updates.bubbleVisible
                sourceComponent: AppUpdateBubble {
                    controller: gate.controller.updates
                }
            }

            Loader {
                anchors.fill: parent
                active: !gate.controller.accepted
                sourceComponent: consentGate
            }
        }
    }

    Component {
        id: consentGate

        Item {
            objectName: "legal-consent-gate"

            ScrollView {
                id: scroller
                anchors.fill: parent
                contentWidth: availableWidth

                ColumnLayout {
                    width: Math.min(scroller.availableWidth - 48, 500)
                    x: (scroller.availableWidth - width) / 2
                    spacing: 0

                    Item {
                        Layout.preferredHeight: Math.max(32, (scroller.height - column.implicitHeight) / 2)
                    }

                    ColumnLayout {
                        id: column
                        Layout.fillWidth: true
                        spacing: 0

                        Rectangle {
                            Layout.alignment: Qt.AlignHCenter
                            width: 88
                            height: 88
                            radius: 28
                            color: Theme.brandContainer
                            Icon {
                                anchors.centerIn: parent
                                name: "verified_user"
                                size: 52
                                color: Theme.brand
                            }
                        }
                        Text {
                            Layout.topMargin: 22
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            text: "欢迎使用"
                            font: Theme.headlineLarge.font
                            color: Theme.text
                        }
                        BalancedText {
                            Layout.topMargin: 12
                            Layout.fillWidth: true
                            text: "开始之前，请阅读用户协议与隐私政策，了解服务规则、信息使用方式和你的权利。"
                            font: Theme.bodyLarge.font
                            lineHeight: 1.6
                            color: Theme.secondaryText
                        }
                        LegalDocumentLinks {
                            Layout.topMargin: 10
                            Layout.alignment: Qt.AlignHCenter
                        }
                        CheckRow {
                            objectName: "legal-consent-checkbox"
                            Layout.topMargin: 18
                            Layout.alignment: Qt.AlignHCenter
                            text: "我已阅读并同意上述协议与隐私政策"
                            checked: gate.controller.agreed
                            enabled: !gate.controller.saving
                            onToggled: gate.controller.agreed = checked
                        }
                        TransientNotice {
                            objectName: "legal-consent-error"
                            Layout.topMargin: showing ? 12 : 0
                            Layout.fillWidth: true
                            message: gate.controller.error
                        }
                        FilledButton {
                            objectName: "legal-consent-accept"
                            Layout.topMargin: 18
                            Layout.fillWidth: true
                            Layout.preferredHeight: 48
                            text: gate.controller.saving ? "正在保存…" : "同意并继续"
                            enabled: gate.controller.agreed && !gate.controller.saving
                            onClicked: gate.controller.accept()
                        }
                        TextButton {
                            objectName: "legal-consent-decline"
                            Layout.topMargin: 6
                            Layout.alignment: Qt.AlignHCenter
                            text: "不同意，退出"
                            tone: Theme.secondaryText
                            enabled: !gate.controller.saving
                            onClicked: gate.controller.decline()
                        }
                    }

                    Item {
                        Layout.preferredHeight: 32
                    }
                }
            }
        }
    }
}
