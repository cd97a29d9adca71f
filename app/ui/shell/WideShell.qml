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

            // Two contents take turns: the one coming in fades in over the
            // one going out, which then parks. A chat page is so reused from
            // chat to chat instead of made afresh for each.
            Item {
                id: content
                objectName: "shell-main"
                anchors.fill: parent
                visible: wide.shell.section !== 1
                clip: true
                property int front: -1
                readonly property var slots: [first, second]

                MainContent {
                    id: first
                    width: content.width
                    height: content.height
                    shell: wide.shell
                    section: -1
                    chatId: ""
                    parked: true
                    visible: !parked
                    z: content.front === 0 ? 1 : 0
                    onOpenAccounts: wide.openAccounts()
                }
                MainContent {
                    id: second
                    width: content.width
                    height: content.height
                    shell: wide.shell
                    section: -1
                    chatId: ""
                    parked: true
                    visible: !parked
                    z: content.front === 1 ? 1 : 0
                    onOpenAccounts: wide.openAccounts()
                }

                ParallelAnimation {
                    id: fade
                    property Item incoming: null
                    property Item outgoing: null
                    NumberAnimation { target: fade.incoming; property: "opacity"; from: 0; to: 1; duration: Theme.motion(240); easing: Theme.glide }
                    NumberAnimation { target: fade.incoming; property: "x"; from: content.width * 0.04; to: 0; duration: Theme.motion(240); easing: Theme.glide }
                    NumberAnimation { target: fade.outgoing; property: "opacity"; from: 1; to: 0; duration: Theme.motion(240); easing.type: Easing.InCubic }
                    onFinished: content.settle()
                }
                // Every content in its place, and the one not in front parked.
                function settle() {
                    for (let i = 0; i < slots.length; ++i) {
                        const slot = slots[i]
                        slot.entering = false
                        slot.opacity = 1
                        slot.x = 0
                        if (i !== front)
                            slot.parked = true
                    }
                }
            }
        }
    }

    function showContent(animated) {
        if (wide.shell.section === 1) {
            return
        }
        const section = wide.shell.section
        const chatId = wide.shell.chatOpen ? wide.shell.chatId : ""
        // The key settles while the shell is made: the page it asks for may already stand.
        const current = content.front >= 0 ? content.slots[content.front] : null
        if (current && current.section === section && current.chatId === chatId) {
            return
        }
        fade.stop()
        content.settle()
        const next = content.front === 0 ? 1 : 0
        const incoming = content.slots[next]
        incoming.section = section
        incoming.chatId = chatId
        incoming.parked = false
        content.front = next
        if (!current || !animated || Theme.motion(240) === 0) {
            content.settle()
            return
        }
        incoming.entering = true
        fade.incoming = incoming
        fade.outgoing = current
        fade.start()
    }

    onContentKeyChanged: showContent(true)
    Component.onCompleted: showContent(false)
}
