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

    // The chat list comes with the shell; the other sections' screens are made from their
    // files' addresses, so that their types load on the first visit.
    readonly property string address: section === 1 ? "GroupsPanel.qml"
                                    : section === 2 ? "../plaza/PlazaPanel.qml"
                                    : section === 3 ? "../me/MyPage.qml" : ""
    Loader {
        anchors.fill: parent
        sourceComponent: sectionPanel.section === 0 ? chatsPanel
                         : sectionPanel.address.length === 0 ? placeholder : null
    }
    Loader {
        id: sectionScreen
        anchors.fill: parent
        onLoaded: item.bottomInset = Qt.binding(() => sectionPanel.bottomInset)
        // The address last asked for: loading it again would make the screen anew.
        property string made
        function follow() {
            if (made === sectionPanel.address) {
                return
            }
            made = sectionPanel.address
            if (made.length === 0) {
                source = ""
            } else {
                setSource(Qt.resolvedUrl(sectionPanel.address),
                          { shell: sectionPanel.shell, bottomInset: sectionPanel.bottomInset })
            }
        }
        Component.onCompleted: follow()
    }
    onAddressChanged: sectionScreen.follow()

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
}
