import QtQuick
import Corvena.Ui

// The overflow menu in a direct chat's header: message search and, where it
// applies, the end-to-end encryption settings.
IconButton {
    id: button
    property bool encrypted: false
    property bool canManageEncryption: false
    signal search()
    signal encryption()

    objectName: "chat-settings"
    iconName: "more_horiz"
    tooltip: "聊天设置"
    onClicked: menu.open()

    ChatMenu {
        id: menu
        y: button.height + 4
        x: button.width - width
        width: 240
        entries: {
            const list = [{ value: "search", label: "搜索历史消息", icon: "search" }]
            if (button.canManageEncryption)
                list.push({ value: "encryption",
                            label: "端到端加密",
                            subtitle: button.encrypted ? "已开启 · 管理私聊安全" : "未开启 · 设置私聊安全",
                            icon: button.encrypted ? "verified_user" : "shield",
                            iconColor: button.encrypted ? Theme.brand : Theme.secondaryText })
            return list
        }
        onChosen: (value) => value === "search" ? button.search() : button.encryption()
    }
}
