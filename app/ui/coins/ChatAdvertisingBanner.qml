import QtQuick
import Corvena.Ui

// The compact advertisement above a chat's composer: the group's in a group
// the user belongs to, the assistant's in a channel, nothing elsewhere.
Item {
    id: root
    property AppShellState shell
    property string chatId
    objectName: slot.key.length > 0 ? slot.key : "chat-advertising-slot"
    implicitHeight: banner.shown ? banner.implicitHeight + 8 : 0
    visible: banner.shown

    ChatAdvertisingSlot {
        id: slot
        shell: root.shell
        chatId: root.chatId
    }

    AdvertisingBanner {
        id: banner
        x: 12
        y: 8
        width: root.width - 24
        placement: slot.placement
        chatId: root.chatId
        compact: true
        repository: slot.repository
        notices: slot.notices
    }
}
