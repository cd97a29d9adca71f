import QtQuick
import QtQuick.Controls
import Corvena.Ui

// The main area's page: the open chat, else the section's page.
Item {
    id: mainContent
    required property AppShellState shell
    required property int section
    required property string chatId
    property bool showBack: false
    signal back()
    signal openAccounts()

    // In the wide layout's switcher, a page reports reads only once it has
    // fully come in.
    PageReadVisibility.visible: StackView.view === null || StackView.status === StackView.Active

    Loader {
        anchors.fill: parent
        sourceComponent: mainContent.section === 0 && mainContent.chatId.length > 0 ? chat
                       : mainContent.section === 3 ? settings
                       : mainContent.section === 2 ? plaza : welcome
    }

    Component {
        id: chat
        ChatPage {
            shell: mainContent.shell
            chatId: mainContent.chatId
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
