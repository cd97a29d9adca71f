import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// The page of one conversation: the header, the notices, the timeline and
// the composer region. The shell keys it by chat id, so a chat opened again
// finds its page as it was.
Rectangle {
    id: chatPage
    objectName: "chat-page-" + chatId
    required property AppShellState shell
    required property string chatId
    // The compact layout's chat page has a back control.
    property bool showBack: false
    signal back()
    color: Theme.background

    // What the header shows, kept while the page slides out after closing.
    readonly property bool current: shell.chatOpen && shell.chatId === chatId
    property string title
    property string subtitle
    property string initials
    Binding on title { when: chatPage.current; value: chatPage.shell.chatTitle; restoreMode: Binding.RestoreNone }
    Binding on subtitle { when: chatPage.current; value: chatPage.shell.chatSubtitle; restoreMode: Binding.RestoreNone }
    Binding on initials { when: chatPage.current; value: chatPage.shell.chatInitials; restoreMode: Binding.RestoreNone }

    readonly property ChatPageController controller: ChatPageController {
        shell: chatPage.shell
        chatId: chatPage.chatId
        // Reads only while the page is really seen.
        observable: chatPage.current && chatPage.visible && chatPage.PageReadVisibility.effective
                    && Qt.application.state === Qt.ApplicationActive
    }

    readonly property ChatComposerRegion composerRegion: ChatComposerRegion {
        shell: chatPage.shell
        chatId: chatPage.chatId
        onScrollToLatest: chatPage.controller.followLatest()
    }

    Keys.onEscapePressed: (event) => { event.accepted = chatPage.shell.escape() }

    ChatViewer {
        shell: chatPage.shell
        chatId: chatPage.current ? chatPage.chatId : ""
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header: back, avatar, title and subtitle. Calls and encryption
        // controls join it later.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 64
            color: Theme.surface
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: chatPage.showBack ? 8 : 20
                anchors.rightMargin: 16
                spacing: 12
                IconButton {
                    objectName: "chat-back"
                    visible: chatPage.showBack
                    iconName: "arrow_back"
                    tone: Theme.text
                    tooltip: "返回"
                    onClicked: chatPage.back()
                }
                Avatar {
                    size: 40
                    initial: chatPage.initials
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    Text {
                        objectName: "chat-title"
                        Layout.fillWidth: true
                        text: chatPage.title
                        elide: Text.ElideRight
                        font: Theme.titleMedium.font
                        color: Theme.text
                    }
                    Text {
                        Layout.fillWidth: true
                        visible: text.length > 0
                        text: chatPage.subtitle
                        elide: Text.ElideRight
                        font: Theme.bodySmall.font
                        color: Theme.secondaryText
                    }
                }
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
            }
        }

        // The pinned-message bar's place.
        Item {
            objectName: "chat-pinned-slot"
            Layout.fillWidth: true
            implicitHeight: 0
        }

        // Notices: the loading strip, a failed load of the latest messages,
        // a read position that did not reach the server.
        Item {
            Layout.fillWidth: true
            implicitHeight: 2
            LinearProgress {
                anchors.fill: parent
                visible: chatPage.controller.loadingOlder
            }
        }
        Rectangle {
            objectName: "chat-latest-error"
            Layout.fillWidth: true
            visible: chatPage.controller.olderError.length > 0 && !chatPage.controller.hasMoreOlder
            implicitHeight: visible ? 36 : 0
            color: Theme.withAlpha(Theme.error, 0.08)
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 8
                Text {
                    Layout.fillWidth: true
                    text: chatPage.controller.olderError
                    font: Theme.bodySmall.font
                    color: Theme.error
                    elide: Text.ElideRight
                }
                TextButton {
                    text: "重试"
                    onClicked: chatPage.controller.loadOlder()
                }
            }
        }
        Rectangle {
            objectName: "chat-read-position-error"
            Layout.fillWidth: true
            visible: chatPage.controller.readPositionError.length > 0
            implicitHeight: visible ? 36 : 0
            color: Theme.withAlpha(Theme.error, 0.08)
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 8
                spacing: 8
                Icon {
                    name: "sync_problem"
                    size: 18
                    color: Theme.error
                }
                Text {
                    Layout.fillWidth: true
                    text: "阅读位置未同步，未读数已保留"
                    font: Theme.bodySmall.font
                    color: Theme.text
                    elide: Text.ElideRight
                }
                IconButton {
                    iconName: "sync"
                    tooltip: "重新同步阅读位置"
                    onClicked: chatPage.controller.resyncReadPosition()
                }
            }
        }

        ChatTimeline {
            id: timeline
            objectName: "chat-timeline-region"
            Layout.fillWidth: true
            Layout.fillHeight: true
            controller: chatPage.controller
        }

        ChatComposerArea {
            Layout.fillWidth: true
            region: chatPage.composerRegion
        }
    }

    // Files dragged over the page go to the composer region's preview.
    DropArea {
        objectName: "chat-drop-target"
        anchors.fill: parent
        onEntered: (drag) => {
            chatPage.composerRegion.dragging = drag.hasUrls
            drag.accepted = drag.hasUrls
        }
        onExited: chatPage.composerRegion.dragging = false
        onDropped: (drop) => {
            chatPage.composerRegion.dropFiles(drop.urls)
            drop.accepted = true
        }
    }
    ChatDropOverlay {
        anchors.fill: parent
        dragging: chatPage.composerRegion.dragging
    }
}
