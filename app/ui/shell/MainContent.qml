import QtQuick
import QtQuick.Controls
import Corvena.Ui

// The main area's page: the open chat, else the section's page. The chat
// page, once made, stays for the next chat, emptied while no chat shows;
// a parked content lets every other page go.
Item {
    id: mainContent
    required property AppShellState shell
    required property int section
    required property string chatId
    property bool showBack: false
    property bool parked: false
    // Still coming in: a page reports reads only once it has fully come in.
    property bool entering: false
    signal back()
    signal openAccounts()

    PageReadVisibility.visible: !parked && !entering

    readonly property bool showsChat: !parked && section === 0 && chatId.length > 0
    // Made for the first chat, then kept for the next ones.
    property bool chatMade: false
    onShowsChatChanged: if (showsChat) chatMade = true
    Component.onCompleted: if (showsChat) chatMade = true

    Loader {
        anchors.fill: parent
        active: mainContent.chatMade
        visible: mainContent.showsChat
        sourceComponent: chat
    }
    Loader {
        anchors.fill: parent
        sourceComponent: mainContent.parked || mainContent.showsChat ? null
                       : mainContent.section === 3 ? settings
                       : mainContent.section === 2 ? plaza : welcome
    }

    Component {
        id: chat
        ChatPage {
            shell: mainContent.shell
            chatId: mainContent.showsChat ? mainContent.chatId : ""
            showBack: mainContent.showBack
            onBack: mainContent.back()
        }
    }
    Component {
        id: welcome
        WelcomePanel { shell: mainContent.shell }
    }
    Component {
        id: plaza
        SectionPanel {
            shell: mainContent.shell
            section: 2
        }
    }
    Component {
        id: settings
        MyPage {
            shell: mainContent.shell
        }
    }
}
