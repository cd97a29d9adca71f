import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtWebEngine
import QtWebChannel
import Corvena.Ui

// The CAPTCHA dialog's content: the header, the banner and the vendor's
// slider in a web view. The page gets no permission, no window, no file or
// other dialog, and cannot navigate away.
Item {
    id: view
    required property CaptchaPageState page

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "captcha-header"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 10
            Layout.topMargin: 10
            Layout.bottomMargin: 6
            spacing: 10

            Icon {
                name: "verified_user"
                size: 22
                color: Theme.brand
            }
            Text {
                Layout.fillWidth: true
                text: "安全验证"
                font: Theme.titleMedium.font
                color: Theme.text
                elide: Text.ElideRight
            }
            IconButton {
                objectName: "captcha-refresh"
                iconName: "refresh"
                tooltip: "刷新滑块"
                enabled: view.page.canRefresh
                onClicked: view.page.reloadChallenge()
            }
            IconButton {
                objectName: "captcha-close"
                iconName: "close"
                tooltip: "关闭"
                enabled: view.page.canClose
                onClicked: view.page.close()
            }
        }

        Rectangle {
            objectName: "captcha-banner"
            readonly property color tone: view.page.isError ? Theme.error : Theme.brand
            visible: view.page.message.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            implicitHeight: Math.max(40, bannerRow.implicitHeight + 12)
            radius: 12
            color: Theme.withAlpha(tone, Theme.dark ? 0.16 : 0.08)

            RowLayout {
                id: bannerRow
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 4
                spacing: 8

                Icon {
                    name: view.page.isError ? "info" : "hourglass_empty"
                    size: 18
                    color: parent.parent.tone
                }
                Text {
                    objectName: "captcha-banner-text"
                    Layout.fillWidth: true
                    text: view.page.message
                    wrapMode: Text.Wrap
                    verticalAlignment: Text.AlignVCenter
                    font: Theme.bodySmall.font
                    color: parent.parent.tone
                }
                TextButton {
                    objectName: "captcha-retry"
                    visible: view.page.retryShown
                    implicitHeight: 32
                    leftPadding: 10
                    rightPadding: 10
                    font: Theme.labelMedium.font
                    text: "刷新重试"
                    tone: Theme.error
                    onClicked: view.page.reloadChallenge()
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.bottomMargin: 14

            WebEngineView {
                id: web
                objectName: "captcha-web-view"
                anchors.fill: parent
                // The page paints itself white; this shows until it does.
                backgroundColor: Theme.surface
                profile: WebEngineProfile {
                    offTheRecord: true
                    httpCacheType: WebEngineProfile.MemoryHttpCache
                    persistentCookiesPolicy: WebEngineProfile.NoPersistentCookies
                }
                settings.javascriptCanOpenWindows: false
                settings.javascriptCanAccessClipboard: false
                settings.javascriptCanPaste: false
                settings.localContentCanAccessFileUrls: false
                settings.pluginsEnabled: false
                settings.screenCaptureEnabled: false
                settings.fullScreenSupportEnabled: false
                settings.allowWindowActivationFromJavaScript: false
                settings.webRTCPublicInterfacesOnly: true
                settings.errorPageEnabled: false
                settings.navigateOnDropEnabled: false
                webChannel: WebChannel {
                    id: channel
                }

                onNavigationRequested: function(request) {
                    if (!view.page.allowsNavigation(request.url, request.isMainFrame))
                        request.reject()
                }
                onFeaturePermissionRequested: function(securityOrigin, feature) {
                    web.grantFeaturePermission(securityOrigin, feature, false)
                }
                // Never opened: the request is left unanswered.
                onNewWindowRequested: function(request) {}
                onFileDialogRequested: function(request) {
                    request.accepted = true
                    request.dialogReject()
                }
                onColorDialogRequested: function(request) {
                    request.accepted = true
                    request.dialogReject()
                }
                onAuthenticationDialogRequested: function(request) {
                    request.accepted = true
                    request.dialogReject()
                }
                onJavaScriptDialogRequested: function(request) {
                    request.accepted = true
                    request.dialogReject()
                }
                onSelectClientCertificate: function(selection) {
                    selection.selectNone()
                }
                onContextMenuRequested: function(request) {
                    request.accepted = true
                }
                onLoadingChanged: function(loadingInfo) {
                    if (loadingInfo.status === WebEngineView.LoadSucceededStatus)
                        view.page.pageLoadFinished(true, "")
                    else if (loadingInfo.status === WebEngineView.LoadFailedStatus)
                        view.page.pageLoadFinished(false, loadingInfo.errorString)
                }

                Component.onCompleted: {
                    channel.registerObject(view.page.bridgeName, view.page.bridge)
                    view.page.initialise()
                }
            }

            Connections {
                target: view.page
                function onLoadRequested() {
                    web.loadHtml(view.page.html, view.page.baseUrl)
                }
                function onScriptRequested(script) {
                    web.runJavaScript(script)
                }
            }

            Rectangle {
                objectName: "captcha-loading-cover"
                anchors.fill: parent
                visible: view.page.loadingCoverShown
                color: Theme.surface

                Column {
                    anchors.centerIn: parent
                    spacing: 14
                    BusySpinner {
                        anchors.horizontalCenter: parent.horizontalCenter
                        implicitWidth: 30
                        implicitHeight: 30
                    }
                    Text {
                        text: "正在加载安全滑块…"
                        font: Theme.bodyMedium.font
                        color: Theme.secondaryText
                    }
                }
            }

            Rectangle {
                objectName: "captcha-checking-cover"
                anchors.fill: parent
                visible: view.page.submittingParam
                color: Theme.withAlpha(Theme.surface, 0.78)

                Column {
                    anchors.centerIn: parent
                    spacing: 14
                    BusySpinner {
                        anchors.horizontalCenter: parent.horizontalCenter
                        implicitWidth: 30
                        implicitHeight: 30
                    }
                    Text {
                        text: "正在校验，请稍候…"
                        font: Theme.bodyMedium.font
                        color: Theme.secondaryText
                    }
                }
            }
        }
    }
}
