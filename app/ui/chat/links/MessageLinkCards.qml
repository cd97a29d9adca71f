import QtQuick
import Corvena.Ui

// The link cards under a message's text, 4 apart: a sticker pack's card or
// a page's preview card per link, each kept by its link text.
Column {
    id: cards
    property var links: []
    property string chatId
    signal activated(string href)
    spacing: 4

    Repeater {
        model: cards.links
        delegate: Loader {
            id: holder
            required property var modelData
            width: Math.min(modelData.kind === "sticker" ? 232 : 248, cards.width)
            sourceComponent: modelData.kind === "sticker" ? stickerCard : pageCard
            Component {
                id: pageCard
                LinkCard {
                    link: holder.modelData
                    onActivated: (href) => cards.activated(href)
                }
            }
            Component {
                id: stickerCard
                StickerLinkCard {
                    link: holder.modelData
                    chatId: cards.chatId
                }
            }
        }
    }
}
