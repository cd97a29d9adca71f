import QtQuick
import QtQuick.Controls
import Corvena.Ui

// A link to a sticker pack under a message: the pack's title, its first
// three stickers and how many it holds; a tap opens the pack, whose
// stickers then go into this chat.
Item {
    id: card
    // {text, kind, target, repository} of the timeline.
    property var link: ({})
    property string chatId
    readonly property QtObject repository: link.repository || null

    objectName: "sticker-link-card"
    implicitWidth: 232
    implicitHeight: content.height + 20

    StickerPackSheetState {
        id: pack
        repository: card.repository
        packId: card.link.target || ""
    }
    StickerMessageState {
        id: sending
        repository: card.repository
        chatId: card.chatId
    }

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Theme.withAlpha(Theme.brand, Theme.dark ? 0.14 : 0.07)
    }
    Column {
        id: content
        x: 12
        y: 10
        width: card.width - 24
        spacing: 6
        Text {
            objectName: "sticker-link-title"
            width: parent.width
            text: pack.hasPack ? pack.title : "贴纸组"
            font: Theme.titleSmall.font
            color: Theme.text
            elide: Text.ElideRight
        }
        Row {
            visible: pack.items.count > 0
            height: 68
            spacing: 8
            Repeater {
                model: Math.min(3, pack.items.count)
                StickerCover {
                    required property int index
                    anchors.verticalCenter: parent.verticalCenter
                    coverSize: 60
                    repository: card.repository
                    sticker: pack.items.get(index)
                    animationEnabled: false
                }
            }
        }
        Text {
            objectName: "sticker-link-line"
            width: parent.width
            text: !pack.hasPack ? "查看并添加贴纸"
                  : pack.items.count + " 张贴纸 · " + (pack.installed ? "已添加" : "查看并添加")
            font: Theme.labelMedium.font
            color: Theme.brand
            elide: Text.ElideRight
        }
    }

    HoverHandler { cursorShape: Qt.PointingHandCursor }
    TapHandler {
        onTapped: {
            const sheet = packSheet.createObject(card.Overlay.overlay, { packId: card.link.target })
            sheet.closed.connect(() => sheet.destroy())
            sheet.open()
        }
    }
    Component {
        id: packSheet
        StickerPackSheet {
            repository: card.repository
            canSend: card.chatId.length > 0
            onSend: (sticker) => sending.send(sticker)
        }
    }
}
