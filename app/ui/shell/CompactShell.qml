import QtQuick
import Corvena.Ui

// Compact windows: one section at a time with the floating capsule, and
// the open chat sliding over them.
Item {
    id: compact
    required property AppShellState shell
    signal openAccounts()

    // The space below the last row of a section that the capsule covers.
    readonly property real navigationInset: 84
    // Sections are made on their first visit and kept while others show.
    property var visited: []
    Component.onCompleted: visited = [shell.section]

    Connections {
        target: compact.shell
        function onSectionChanged() {
            if (compact.visited.indexOf(compact.shell.section) < 0) {
                compact.visited = compact.visited.concat([compact.shell.section])
            }
        }
    }

    CompactChatTransition {
        id: slide
        anchors.fill: parent
        shell: compact.shell
        chat: Component {
            MainContent {
                shell: compact.shell
                section: 0
                chatId: slide.lastChatId
                parked: slide.lastChatId.length === 0
                showBack: true
                onBack: slide.back()
            }
        }

        Repeater {
            model: 4
            delegate: Loader {
                required property int index
                objectName: "retained-section-" + index
                width: compact.width
                height: compact.height
                active: compact.visited.indexOf(index) >= 0
                visible: compact.shell.section === index
                enabled: visible
                PageReadVisibility.visible: visible
                sourceComponent: SectionPanel {
                    shell: compact.shell
                    section: index
                    bottomInset: compact.navigationInset
                    onOpenAccounts: compact.openAccounts()
                }
            }
        }

        CorvenaNavigationCapsule {
            objectName: "home-floating-navigation"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            // Out of view while the plaza's header is hidden.
            anchors.bottomMargin: compact.shell.plazaChromeCollapsed && compact.shell.section === 2 ? -108 : 12
            Behavior on anchors.bottomMargin { NumberAnimation { duration: Theme.motion(260); easing: Theme.glide } }
            width: Math.min(460, compact.width - 36)
            height: 60
            CapsuleNavBar {
                anchors.fill: parent
                shell: compact.shell
                onChosen: (index) => {
                    if (Window.activeFocusItem) {
                        Window.activeFocusItem.focus = false
                    }
                    compact.shell.selectSection(index)
                }
            }
        }
    }
}
