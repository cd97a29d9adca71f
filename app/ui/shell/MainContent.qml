import QtQuick
import QtQuick.Controls
import Corvena.Ui

// The main area's page: the open chat, else the section's page. The chat
// page, once made, stays for the next chat, emptied while no chat shows,
// and goes once the chats are left and this content no longer shows; a
// parked content lets every other page go.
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
    // Made for the first chat, then kept for the next ones while the chats show.
    property bool chatMade: false
    readonly property bool chatsShown: shell.section === 0
    readonly property bool wantsChat: showsChat && chatsShown
    onWantsChatChanged: if (wantsChat) chatMade = true
    Component.onCompleted: if (wantsChat) chatMade = true
    // Left with the chats, but only once out of sight: a page fading out keeps its look.
    readonly property bool chatsLeft: !chatsShown && (parked || !visible)
    onChatsLeftChanged: if (chatsLeft) chatMade = false

    // The chat page and the me page are made from their files' addresses: naming their
    // types here would load every screen they hold with the shell, long before either shows.
    Loader {
        id: chatPage
        anchors.fill: parent
        visible: mainContent.showsChat
        onLoaded: {
            item.chatId = Qt.binding(() => mainContent.showsChat ? mainContent.chatId : "")
            item.showBack = Qt.binding(() => mainContent.showBack)
            item.back.connect(mainContent.back)
        }
    }
    onChatMadeChanged: {
        if (chatMade) {
            chatPage.setSource(Qt.resolvedUrl("../chat/ChatPage.qml"), {
                shell: mainContent.shell,
                chatId: mainContent.showsChat ? mainContent.chatId : "",
                showBack: mainContent.showBack
            })
        } else {
            chatPage.source = ""
        }
    }
    readonly property int sectionShown: parked || showsChat ? -1 : section
    Loader {
        anchors.fill: parent
        sourceComponent: mainContent.sectionShown === -1 || mainContent.sectionShown === 3 ? null
                       : mainContent.sectionShown === 2 ? plaza : welcome
    }
    Loader {
        id: settingsPage
        anchors.fill: parent
        function follow() {
            if (mainContent.sectionShown !== 3) {
                source = ""
            } else if (source.toString().length === 0) {
                setSource(Qt.resolvedUrl("../me/MyPage.qml"), { shell: mainContent.shell })
            }
        }
        Component.onCompleted: follow()
    }
    onSectionShownChanged: settingsPage.follow()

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
}
