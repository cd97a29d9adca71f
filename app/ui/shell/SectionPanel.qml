import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// The panel of one section. The chat list, the contacts, the plaza and the
// me page come with their own screens; until then each shows its place.
Item {
    id: sectionPanel
    required property AppShellState shell
    required property int section
    // The space the compact layout's floating capsule covers at the bottom.
    property real bottomInset: 0
    signal openAccounts()

    Loader {
        anchors.fill: parent
        sourceComponent: sectionPanel.section === 0 ? chatsPanel
                         : sectionPanel.section === 1 ? contactsPanel
                         : sectionPanel.section === 2 ? plazaPanel
                         : sectionPanel.section === 3 ? mePanel : placeholder
    }

    Component {
        id: placeholder
        PanelScaffold {
            objectName: "section-panel-" + sectionPanel.section
            title: ["聊天", "联系人", "广场", "我的"][sectionPanel.section]
            subtitle: sectionPanel.section === 1 ? "熟悉的人，一起交流的群" : ""
            EmptyState {
                anchors.fill: parent
                anchors.bottomMargin: sectionPanel.bottomInset
                icon: ["forum", "contacts", "public", "person"][sectionPanel.section]
                title: ["会话列表", "联系人", "广场", "我的"][sectionPanel.section]
                text: "这个分区即将开放。"
            }
        }
    }

    Component {
        id: chatsPanel
        ChatListPanel {
            objectName: "section-panel-0"
            shell: sectionPanel.shell
            bottomInset: sectionPanel.bottomInset
        }
    }

    Component {
        id: contactsPanel
        GroupsPanel {
            shell: sectionPanel.shell
            bottomInset: sectionPanel.bottomInset
        }
    }

    Component {
        id: plazaPanel
        PlazaPanel {
            shell: sectionPanel.shell
            bottomInset: sectionPanel.bottomInset
        }
    }

    Component {
        id: mePanel
        MyPage {
            shell: sectionPanel.shell
            bottomInset: sectionPanel.bottomInset
        }
    }
}
