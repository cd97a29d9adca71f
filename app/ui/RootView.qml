import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// The app's root view inside the host window: the home the root state chose,
// and the pending-deletion view in front of everything while it waits.
Rectangle {
    id: rootView
    objectName: "root-view"
    required property RootViewState view
    readonly property RootState root: view.root
    anchors.fill: parent
    color: Theme.background

    Behavior on color {
        ColorAnimation { duration: Theme.motion(Theme.themeChangeMs) }
    }

    NavigatorHost {
        id: pages
        anchors.fill: parent
        visible: !rootView.view.pendingDeletion
        // Pages under the pending-deletion view are not on screen.
        PageReadVisibility.visible: !rootView.view.pendingDeletion
        navigator: rootView.view.navigator
        home: Loader {
            objectName: "root-home"
            sourceComponent: {
                switch (rootView.view.home) {
                case "progress": return progressHome
                case "error": return errorHome
                case "welcome": return welcomeHome
                default: return accountHome
                }
            }
        }
    }

    Loader {
        anchors.fill: parent
        active: rootView.view.pendingDeletion !== null
        sourceComponent: AccountDeletionPendingView {
            controller: rootView.view.pendingDeletion
        }
    }

    AliyunCaptchaDialog {
        anchors.fill: parent
        host: rootView.view.captcha
    }

    FloatingActionPanelLayer {
        host: rootView.view.panels
        backdrop: pages
    }

    RateLimitDialog {
        boundary: rootView.view.rateLimits
    }

    ToastHost {
        notices: rootView.view.notices
    }

    Component {
        id: progressHome
        Item {
            objectName: "root-progress"
            BusySpinner {
                anchors.centerIn: parent
            }
        }
    }

    Component {
        id: errorHome
        Item {
            objectName: "root-error"
            ColumnLayout {
                anchors.centerIn: parent
                width: Math.min(parent.width - 56, 540)
                spacing: 0
                Icon {
                    Layout.alignment: Qt.AlignHCenter
                    name: "cloud_off"
                    size: 48
                    color: Theme.secondaryText
                }
                Text {
                    Layout.topMargin: 16
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: rootView.root.startupError
                    font: Theme.bodyLarge.font
                    lineHeight: Theme.bodyLarge.lineHeight
                    color: Theme.text
                }
                FilledButton {
                    objectName: "root-retry"
                    Layout.topMargin: 20
                    Layout.alignment: Qt.AlignHCenter
                    text: "重试连接"
                    onClicked: rootView.root.retryStartup()
                }
                TextButton {
                    objectName: "root-other-account"
                    Layout.topMargin: 8
                    Layout.alignment: Qt.AlignHCenter
                    text: "使用其他账号"
                    onClicked: rootView.root.useOtherAccount()
                }
            }
        }
    }

    Component {
        id: welcomeHome
        WelcomePage {
            controller: rootView.view.welcome
        }
    }

    // Until the app shell stands, the signed-in home names the product and the account.
    Component {
        id: accountHome
        Item {
            objectName: "root-shell"
            Column {
                anchors.centerIn: parent
                spacing: 8
                Text {
                    objectName: "root-title"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Corvena"
                    color: Theme.text
                    font: Theme.displaySmall.font
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: rootView.root.repository ? rootView.root.repository.accountName : ""
                    visible: rootView.view.home === "shell"
                    color: Theme.secondaryText
                    font: Theme.bodyLarge.font
                }
                TextButton {
                    objectName: "root-accounts"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "切换账号"
                    onClicked: rootView.view.openAccounts()
                }
            }
        }
    }
}
