import QtQuick
import QtQuick.Controls
import Corvena.Ui

// The home of a signed-in account: the wide layout from 900 logical pixels,
// the compact one below, the application shortcuts and the update prompt.
FocusScope {
    id: appShell
    objectName: "app-shell"
    required property AppShellState shell
    // The window's page stack: shortcuts act only while no page covers the shell.
    property Navigator navigator: null
    signal openAccounts()

    readonly property bool wide: width >= 900
    readonly property bool covered: navigator !== null && navigator.depth > 0

    anchors.fill: parent
    focus: true

    CorvenaBackdrop {
        anchors.fill: parent

        Loader {
            objectName: appShell.wide ? "shell-wide" : "shell-compact"
            anchors.fill: parent
            sourceComponent: appShell.wide ? wideLayout : compactLayout
        }
    }

    // The delete question and the recommendation explanation of the account's post actions.
    PostDialogs {
        steps: appShell.shell.postWindow
    }

    // The official announcement, once per shell: the chat list's sections and
    // layouts come and go, the account's shell stays.
    OfficialNotice {
        shell: appShell.shell
    }

    Component {
        id: wideLayout
        WideShell {
            shell: appShell.shell
            onOpenAccounts: appShell.openAccounts()
        }
    }
    Component {
        id: compactLayout
        CompactShell {
            shell: appShell.shell
            onOpenAccounts: appShell.openAccounts()
        }
    }

    // A section, a chat or a covering page left gives its memory back.
    MemoryRelease {
        id: memoryRelease
    }
    Connections {
        target: appShell.shell
        function onSectionChanged() { memoryRelease.sectionLeft() }
        function onChatChanged() { memoryRelease.pageLeft() }
    }
    Connections {
        target: appShell.navigator
        function onDepthChanged() { memoryRelease.pageLeft() }
    }
    // The account's first lists and pictures come in after the shell shows;
    // what their loading took goes back once they are in.
    Timer {
        interval: 8000
        running: true
        onTriggered: memoryRelease.pageLeft()
    }

    // Key repeats trigger them too.
    Repeater {
        model: 4
        delegate: Item {
            required property int index
            Shortcut {
                sequence: "Alt+" + (index + 1)
                enabled: !appShell.covered
                autoRepeat: true
                onActivated: appShell.shell.selectSection(index)
            }
        }
    }
    Connections {
        target: appShell.shell.reports
        function onChanged() {
            if (appShell.shell.reports.blockQuestionOpen)
                blockDialog.open()
        }
    }
    ConfirmDialog {
        id: blockDialog
        objectName: "block-author-dialog"
        parent: Overlay.overlay
        title: "屏蔽该作者？"
        text: "将解除关注关系、停止私聊，并隐藏对方的广场内容。共同群组仍按群权限处理。"
        actionText: "屏蔽"
        actionTone: Theme.error
        onAccepted: appShell.shell.reports.answerBlock(true)
        // "屏蔽" answers right after the dialog closes; every other way out answers no.
        onClosed: Qt.callLater(() => appShell.shell.reports.answerBlock(false))
    }
    Shortcut {
        objectName: "search-shortcut"
        sequence: "Ctrl+K"
        context: Qt.ApplicationShortcut
        enabled: !appShell.covered
        onActivated: appShell.shell.search.open()
    }
    Shortcut {
        sequence: "Escape"
        enabled: !appShell.covered && appShell.shell.chatOpen
        onActivated: appShell.shell.escape()
    }

    Popup {
        id: updatePrompt
        objectName: "update-prompt"
        parent: Overlay.overlay
        modal: true
        visible: appShell.shell.updatePromptVisible
        anchors.centerIn: parent
        width: Math.min(440, (parent ? parent.width : 440) - 48)
        padding: 24
        closePolicy: appShell.shell.updateRequired ? Popup.NoAutoClose
                                                   : Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: {
            if (appShell.shell.updatePromptVisible) {
                appShell.shell.answerUpdatePrompt(false)
            }
        }
        Overlay.modal: Rectangle {
            color: Theme.withAlpha("black", Theme.dialogShadowOpacity + 0.1)
        }
        background: Rectangle {
            radius: 24
            color: Theme.surface
            border.width: 0.75
            border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
        }
        contentItem: Column {
            spacing: 12
            Text {
                width: parent.width
                text: appShell.shell.updatePromptTitle
                wrapMode: Text.Wrap
                font: Theme.titleLarge.font
                color: Theme.text
            }
            Text {
                width: parent.width
                text: appShell.shell.updatePromptText
                wrapMode: Text.Wrap
                font: Theme.bodyMedium.font
                lineHeight: Theme.bodyMedium.lineHeight
                color: Theme.secondaryText
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                topPadding: 8
                TextButton {
                    objectName: "update-later"
                    visible: !appShell.shell.updateRequired
                    text: "稍后"
                    tone: Theme.secondaryText
                    onClicked: appShell.shell.answerUpdatePrompt(false)
                }
                FilledButton {
                    objectName: "update-now"
                    implicitHeight: 44
                    text: "立即更新"
                    onClicked: appShell.shell.answerUpdatePrompt(true)
                }
            }
        }
    }

    // The account's call above everything, and the way back into a meeting.
    // Made from its file's address, so that the call screens' types load with the first call.
    Loader {
        id: callOverlay
        objectName: "call-overlay"
        anchors.fill: parent
        z: 100
        readonly property bool shown: appShell.shell.calls !== null && appShell.shell.calls.overlayShown
        onShownChanged: follow()
        Component.onCompleted: follow()
        onLoaded: item.host = Qt.binding(() => appShell.shell.calls.overlay)
        function follow() {
            if (!shown) {
                source = ""
            } else if (source.toString().length === 0) {
                setSource(Qt.resolvedUrl("../calls/CallOverlay.qml"), { host: appShell.shell.calls.overlay })
            }
        }
    }
    // The group meeting entry's sheet and dialog.
    GroupMeetingEntryLayer {
        z: 101
        entry: appShell.shell.calls !== null ? appShell.shell.calls.entry : null
    }
    FilledButton {
        objectName: "call-resume-meeting"
        visible: appShell.shell.calls !== null && appShell.shell.calls.resumable
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 24
        z: 99
        iconName: "groups"
        text: "返回会议"
        onClicked: appShell.shell.calls.resumeMeeting()
    }

    Component.onCompleted: Qt.callLater(() => appShell.shell.scheduleWindowsUpdateCheck())
}
