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
                default: return rootView.view.shell ? accountHome : progressHome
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
        ErrorState {
            objectName: "root-error"
            text: rootView.root.startupError
            retryText: "重试连接"
            retryObjectName: "root-retry"
            otherText: "使用其他账号"
            otherObjectName: "root-other-account"
            onRetry: rootView.root.retryStartup()
            onOther: rootView.root.useOtherAccount()
        }
    }

    Component {
        id: welcomeHome
        WelcomePage {
            controller: rootView.view.welcome
        }
    }

    Component {
        id: accountHome
        AppShell {
            shell: rootView.view.shell
            navigator: rootView.view.navigator
            onOpenAccounts: rootView.view.openAccounts()
        }
    }
}
