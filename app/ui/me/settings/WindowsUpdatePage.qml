import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// "检查更新": the installed version, the newest Windows release, and its
// download and hand-off.
SettingsScaffold {
    id: page
    objectName: "windows-update-page"
    required property WindowsUpdatePageState controller
    property SettingsRoutes routes
    readonly property bool canLeave: controller.canGoBack
    title: "检查更新"
    backEnabled: controller.canGoBack
    onBack: page.controller.leave()

    LinearProgress {
        objectName: "update-checking"
        Layout.fillWidth: true
        Layout.bottomMargin: 12
        visible: page.controller.checking
    }

    SettingsGroup {
        Layout.fillWidth: true
        visible: !page.controller.checking || page.controller.hasRelease
        SettingsRow {
            objectName: "update-headline"
            iconName: page.controller.hasRelease && !page.controller.hasUpdate ? "verified" : "system_update"
            title: page.controller.headline
            subtitle: page.controller.installedText
            chevron: false
            interactive: false
        }
    }

    Rectangle {
        objectName: "update-unsupported"
        Layout.fillWidth: true
        Layout.bottomMargin: 12
        visible: page.controller.unsupportedText.length > 0
        implicitHeight: unsupported.implicitHeight + 28
        radius: 16
        color: Theme.withAlpha(Theme.error, 0.1)
        Text {
            id: unsupported
            anchors.fill: parent
            anchors.margins: 14
            wrapMode: Text.Wrap
            text: page.controller.unsupportedText
            font: Theme.bodyMedium.font
            color: Theme.text
        }
    }
    Rectangle {
        objectName: "update-notes"
        Layout.fillWidth: true
        Layout.bottomMargin: 12
        visible: page.controller.notes.length > 0
        implicitHeight: notes.implicitHeight + 28
        radius: 16
        color: Theme.surfaceContainerLow
        Text {
            id: notes
            anchors.fill: parent
            anchors.margins: 14
            wrapMode: Text.Wrap
            text: page.controller.notes
            font: Theme.bodyMedium.font
            lineHeight: Theme.bodyMedium.lineHeight
            color: Theme.text
        }
    }

    FilledButton {
        objectName: "update-install"
        Layout.fillWidth: true
        visible: page.controller.hasUpdate
        enabled: !page.controller.busy
        iconName: "download"
        text: page.controller.installLabel
        onClicked: page.controller.startInstall()
    }
    LinearProgress {
        objectName: "update-progress"
        Layout.fillWidth: true
        Layout.topMargin: 12
        visible: page.controller.busy
        value: page.controller.progress
    }
    Text {
        objectName: "update-progress-text"
        Layout.topMargin: 6
        visible: page.controller.busy
        text: page.controller.progressText
        font: Theme.bodySmall.font
        color: Theme.secondaryText
    }
    Text {
        objectName: "update-verified"
        Layout.fillWidth: true
        Layout.topMargin: 8
        visible: text.length > 0
        wrapMode: Text.WrapAnywhere
        text: page.controller.verifiedText
        font: Theme.bodySmall.font
        color: Theme.secondaryText
    }
    Text {
        objectName: "update-error"
        Layout.fillWidth: true
        Layout.topMargin: 8
        visible: text.length > 0
        wrapMode: Text.Wrap
        text: page.controller.error
        font: Theme.bodyMedium.font
        color: Theme.error
    }
    TextButton {
        objectName: "update-recheck"
        Layout.topMargin: 8
        text: "重新检查"
        iconName: "refresh"
        enabled: page.controller.canRecheck
        onClicked: page.controller.recheck()
    }
}
