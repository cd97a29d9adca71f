import QtQuick
import Corvena.Ui

// Compact windows: the open chat slides over the section pages and back.
// The closed chat stays drawn until it has slid out; the pages below take
// input again only once they are fully shown.
Item {
    id: transition
    objectName: "compact-chat-transition"
    required property AppShellState shell
    // The section pages with the capsule.
    default property alias home: homeContent.data
    property Component chat
    // 0: the list fully shown, 1: the chat fully shown.
    property real progress: 0
    // The chat drawn on top; kept while it slides out.
    property string lastChatId: ""
    // Whether the chat's page was made: it stays for the next chat.
    property bool chatMade: false
    onLastChatIdChanged: if (lastChatId.length > 0) chatMade = true
    readonly property bool chatPresent: shell.chatOpen
    readonly property bool settled: !slide.running

    clip: true

    function settle(target) {
        slide.stop()
        const duration = CompactChatMotion.settleDuration(target - progress, 0, Theme.motion(240))
        if (duration === 0) {
            progress = target
            finish()
            return
        }
        slide.to = target
        slide.duration = duration
        slide.start()
    }
    function finish() {
        if (progress === 0 && !chatPresent) {
            lastChatId = ""
        }
    }
    // The chat page's back control and Escape: its own transient state first.
    function back() {
        if (!chatPresent) {
            return
        }
        if (shell.transient(true)) {
            settle(1)
            return
        }
        shell.closeChat()
    }

    Component.onCompleted: {
        // A chat open when the layout is made shows at once.
        if (shell.chatOpen) {
            lastChatId = shell.chatId
            progress = 1
        }
    }

    NumberAnimation {
        id: slide
        target: transition
        property: "progress"
        easing: Theme.glide
        onFinished: transition.finish()
    }

    Connections {
        target: transition.shell
        function onChatChanged() {
            const present = transition.shell.chatOpen
            const id = present ? transition.shell.chatId : ""
            if (present) {
                const sameChat = id === transition.lastChatId
                transition.lastChatId = id
                if (sameChat && transition.progress === 1) {
                    return
                }
                transition.settle(1)
            } else if (transition.lastChatId.length > 0) {
                if (transition.progress === 0) {
                    transition.lastChatId = ""
                } else {
                    transition.settle(0)
                }
            }
        }
    }

    Item {
        id: homeLayer
        objectName: "compact-home-layer"
        readonly property bool interactive: !transition.chatPresent && transition.progress === 0
        width: transition.width
        height: transition.height
        x: -transition.width * 0.2 * transition.progress
        visible: transition.progress < 1
        enabled: interactive
        PageReadVisibility.visible: interactive

        // Only the part the chat does not cover is drawn.
        Item {
            width: transition.width * (1 - transition.progress) + transition.width * 0.2 * transition.progress
            height: parent.height
            clip: true
            Item {
                id: homeContent
                width: transition.width
                height: transition.height
            }
        }
        Rectangle {
            anchors.fill: parent
            visible: transition.progress > 0.005
            color: Theme.withAlpha("black", 0.09 * transition.progress)
        }
    }

    Item {
        id: chatLayer
        objectName: "compact-chat-layer"
        width: transition.width
        height: transition.height
        x: transition.width * (1 - transition.progress)
        visible: transition.lastChatId.length > 0
        enabled: transition.chatPresent && transition.progress === 1
        PageReadVisibility.visible: enabled

        Rectangle {
            // The shadow along the sliding edge.
            anchors.right: parent.left
            width: 14
            height: parent.height
            visible: transition.progress > 0.01 && transition.progress < 0.995
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: "transparent" }
                GradientStop {
                    position: 1
                    color: Theme.withAlpha("black", 0.10 * Math.max(0, Math.min(1, 1 - Math.abs(transition.progress - 0.5) * 1.4)))
                }
            }
        }

        // Made with the first chat, then kept for the next ones.
        Loader {
            anchors.fill: parent
            active: transition.chatMade
            sourceComponent: transition.chat
        }
    }
}
