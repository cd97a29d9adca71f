import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// The open chat as the shell shows it: its header with the way back, and
// the conversation below.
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

    Keys.onEscapePressed: (event) => { event.accepted = chatPage.shell.escape() }

    ChatViewer {
        shell: chatPage.shell
        chatId: chatPage.current ? chatPage.chatId : ""
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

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

        EmptyState {
            Layout.fillWidth: true
            Layout.fillHeight: true
            icon: "chat"
            title: chatPage.title
            text: "与这个会话的聊天记录将显示在这里。"
        }
    }
}
