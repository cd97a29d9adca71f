import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// Wide windows: the rail, the chat list column while the chats are shown,
// and the main area, which cross-fades when the section or the chat changes.
Item {
    id: wide
    required property AppShellState shell
    signal openAccounts()

    readonly property string contentKey: shell.section + "_" + (shell.chatOpen ? shell.chatId : "none")

    RowLayout {
        anchors.fill: parent
        spacing: 0

        ShellRail {
            Layout.fillHeight: true
            Layout.preferredWidth: 76
            shell: wide.shell
        }

        Rectangle {
            id: listColumn
            objectName: "chat-list-column"
            readonly property bool shown: wide.shell.section === 0
            Layout.fillHeight: true
            Layout.preferredWidth: shown ? 360 : 0
            visible: Layout.preferredWidth > 0
            clip: true
            color: Theme.surface
            opacity: shown ? 1 : 0
            Behavior on Layout.preferredWidth { NumberAnimation { duration: Theme.motion(240); easing: Theme.glide } }
            Behavior on opacity { NumberAnimation { duration: Theme.motion(240); easing: Theme.glide } }

            SectionPanel {
                width: 360
                height: parent.height
                shell: wide.shell
                section: 0
            }
            Rectangle {
                anchors.right: parent.right
                width: 1
                height: parent.height
                color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            // Made afresh each time the contacts are chosen.
            Loader {
                objectName: "contacts-main"
                anchors.fill: parent
                active: wide.shell.section === 1
                visible: active
                sourceComponent: SectionPanel {
                    shell: wide.shell
                    section: 1
                }
            }

            StackView {
                id: content
                objectName: "shell-main"
                anchors.fill: parent
                visible: wide.shell.section !== 1
                clip: true

                replaceEnter: Transition {
                    NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.motion(240); easing: Theme.glide }
                    NumberAnimation { property: "x"; from: content.width * 0.04; to: 0; duration: Theme.motion(240); easing: Theme.glide }
                }
                replaceExit: Transition {
                    NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Theme.motion(240); easing.type: Easing.InCubic }
                }
            }
        }
    }

    Component {
        id: page
        MainContent {
            shell: wide.shell
            onOpenAccounts: wide.openAccounts()
        }
    }

    function showContent(animated) {
        if (wide.shell.section === 1) {
            return
        }
        const properties = { section: wide.shell.section, chatId: wide.shell.chatOpen ? wide.shell.chatId : "" }
        // The key settles while the shell is made: the page it asks for may already stand.
        const current = content.currentItem
        if (current && current.section === properties.section && current.chatId === properties.chatId) {
            return
        }
        if (content.depth === 0) {
            content.push(page, properties, StackView.Immediate)
        } else {
            content.replace(page, properties, animated ? StackView.ReplaceTransition : StackView.Immediate)
        }
    }

    onContentKeyChanged: showContent(true)
    Component.onCompleted: showContent(false)
}
