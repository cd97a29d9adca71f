import QtQuick
import QtQuick.Controls
import Corvena.Ui

// A message whose content is one sticker: the image at 220 px, played
// only while on screen; a tap on a pack's sticker opens the pack, whose
// stickers then go into this chat.
Item {
    id: message
    // {repository, chatId, messageId} from the timeline.
    property var source: ({})
    property bool showTime: false
    property string clock
    property string mark
    property string markTooltip
    readonly property QtObject repository: source ? source.repository : null

    StickerMessageState {
        id: taps
        repository: message.repository
        chatId: message.source ? message.source.chatId : ""
        messageId: message.source ? message.source.messageId : ""
        onOpenPack: (packId) => {
            const sheet = packSheet.createObject(message.Overlay.overlay, { packId: packId })
            sheet.closed.connect(() => sheet.destroy())
            sheet.open()
        }
        onOpenPreview: (sticker) => {
            const dialog = preview.createObject(message.Overlay.overlay, { sticker: sticker })
            dialog.closed.connect(() => dialog.destroy())
            dialog.open()
        }
        onNotice: (text) => hint.show(text)
    }

    AnimatedSticker {
        id: visual
        objectName: "sticker-message-image"
        anchors.centerIn: parent
        size: Math.min(message.width, message.height)
        repository: message.repository
        chatId: taps.chatId
        messageId: taps.messageId
    }

    HoverHandler { cursorShape: taps.tappable ? Qt.PointingHandCursor : Qt.ArrowCursor }
    TapHandler {
        enabled: taps.tappable
        onTapped: taps.tap()
    }

    Rectangle {
        visible: message.showTime
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 6
        width: pill.width + 12
        height: 18
        radius: 9
        color: Qt.rgba(0, 0, 0, 0.38)
        MessageTrailer {
            id: pill
            anchors.centerIn: parent
            clock: message.clock
            mark: message.mark
            tooltip: message.markTooltip
            onMedia: true
        }
    }

    // Made when there is first something to say: most stickers never speak.
    Loader {
        id: hint
        active: false
        function show(text) {
            hint.active = true
            hint.item.text = text
            hint.item.open()
        }
        sourceComponent: HintToolTip {
            parent: message
            timeout: 2000
            y: message.height
        }
    }

    Component {
        id: packSheet
        StickerPackSheet {
            repository: message.repository
            canSend: true
            onSend: (sticker) => taps.send(sticker)
        }
    }
    Component {
        id: preview
        StickerPreviewDialog {
            repository: message.repository
        }
    }
}
