import QtQuick
import Corvena.Ui

// One message of the timeline: own messages on the right, others on the
// left with the sender's avatar and name in groups, the reply quote, the
// picture, the text with its time and delivery mark. Everything it shows
// comes from the model's roles; the geometry was measured once per width.
// Parts that few messages have are made only where they show, so long
// chats scroll without building what nobody sees.
Item {
    id: row
    required property var model
    required property int index
    // Space the line height leaves under the text's last line.
    property real textLeading: 0
    property bool selectable: true
    // Located or the current search match: marked for a moment.
    property bool highlighted: false
    property bool selected: false
    // While messages are being selected a tap selects or deselects.
    property bool selectionActive: false
    // The page's reactions of this message: [{emoji, count, mine}].
    property var reactions: []
    // Waiting in the list's pool while the chat's tiles and pictures go: the
    // parts holding them let go first.
    property bool released: false
    signal retry(string messageId)
    signal actions(string messageId, Item bubble)
    signal react(string messageId, string emoji)
    signal toggleSelected(string messageId)
    signal quoteTapped(string messageId)
    // The forwarded record's card: open the whole record.
    signal bundleOpened(string messageId)
    // A call record's button; given only while the chat can place a call.
    property bool canCallAgain: false
    signal callAgain(string kind)
    // A long press or right click on the sender's avatar: mention them.
    signal senderMention(string messageId)
    // A tap on the sender's avatar: their profile.
    signal senderProfile(string messageId)
    // A link of the text: "corvena:<kind>:<target>".
    signal linkActivated(string link)
    // The open search's text: its matches are marked in the message text.
    property string searchQuery: ""
    // The chat the bubble belongs to: a sticker pack's card sends into it.
    property string chatId
    // A picture or video of an album message asks for the viewer.
    signal albumCellTapped(string messageId, int cell)
    readonly property bool hasLinkCards: (model.linkCards || []).length > 0

    // Marks every match of the query outside the markup, case-insensitively.
    function marked(html, query) {
        // A delegate whose row is already gone may still be asked.
        if (html === undefined)
            return ""
        const q = query.trim()
        if (q.length === 0)
            return html
        const pattern = new RegExp(q.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")
                                    .replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;"), "gi")
        return html.split(/(<[^>]*>)/).map(part => part.startsWith("<") ? part
            : part.replace(pattern, m => "<span style=\"background-color:#FFDF65;color:#28220B;font-weight:700\">"
                                         + m + "</span>")).join("")
    }

    readonly property bool mine: model.mine
    readonly property color fill: mine ? Theme.bubbleMine : Theme.bubblePeer
    readonly property bool bare: model.bareMedia
    readonly property real padX: bare ? 0 : 12
    readonly property real padY: bare ? 0 : 7

    implicitHeight: model.gapAbove + line.height + 2 + (failed.active ? failed.height + 8 : 0)
                    + (chips.active ? chips.height + 4 : 0)

    // The whole line's mark for a located message or a selected one, made
    // the first time the line is marked; it fades in from nothing then.
    FirstUseLoader {
        anchors.fill: parent
        anchors.topMargin: row.model.gapAbove - 2
        wanted: row.highlighted || row.selected
        sourceComponent: Rectangle {
            color: Theme.withAlpha(Theme.brand, row.selected ? 0.1 : 0.14)
            opacity: 0
            Behavior on opacity { NumberAnimation { duration: Theme.motion(220) } }
            Component.onCompleted: opacity = Qt.binding(() => row.highlighted || row.selected ? 1 : 0)
        }
    }

    Row {
        id: line
        y: row.model.gapAbove
        // A side by position, not by anchors: a row reused for a message of the
        // other side would keep the width the two anchors gave it on the way.
        x: row.mine ? row.width - width - 18 : 18
        spacing: 7

        Item {
            visible: row.model.avatarColumn
            width: 32
            height: bubble.height
            Loader {
                anchors.bottom: parent.bottom
                active: row.model.showAvatar
                sourceComponent: Avatar {
                    size: 32
                    initial: row.model.senderInitial
                    TapHandler {
                        acceptedButtons: Qt.LeftButton | Qt.RightButton
                        onLongPressed: row.senderMention(row.model.messageId)
                        onTapped: (point, button) => {
                            if (button === Qt.RightButton)
                                row.senderMention(row.model.messageId)
                            else
                                row.senderProfile(row.model.messageId)
                        }
                    }
                }
            }
        }

        Item {
            id: bubble
            objectName: "bubble-" + row.model.messageId
            width: row.model.bubbleWidth
            height: column.height + row.padY * 2

            // The actions menu: a right click, or a long press.
            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: row.actions(row.model.messageId, bubble)
            }
            TapHandler {
                acceptedButtons: Qt.LeftButton
                onLongPressed: row.actions(row.model.messageId, bubble)
                onTapped: if (row.selectionActive) row.toggleSelected(row.model.messageId)
            }

            // The rounded frame: corners of 17 px, and the sender's side cut
            // smaller inside a group (small squares over the corner).
            Rectangle {
                anchors.fill: parent
                visible: !row.bare
                radius: 17
                color: row.fill
            }
            Rectangle {
                visible: !row.bare && row.model.radiusTopLeft < 17
                width: 17; height: 17
                radius: row.model.radiusTopLeft
                color: row.fill
            }
            Rectangle {
                visible: !row.bare && row.model.radiusTopRight < 17
                x: bubble.width - 17
                width: 17; height: 17
                radius: row.model.radiusTopRight
                color: row.fill
            }
            Rectangle {
                visible: !row.bare && row.model.radiusBottomLeft < 17
                y: bubble.height - 17
                width: 17; height: 17
                radius: row.model.radiusBottomLeft
                color: row.fill
            }
            Rectangle {
                visible: !row.bare && row.model.radiusBottomRight < 17
                x: bubble.width - 17
                y: bubble.height - 17
                width: 17; height: 17
                radius: row.model.radiusBottomRight
                color: row.fill
            }
            // A message that mentions the user is outlined.
            Loader {
                anchors.fill: parent
                active: row.model.mentionsMe && !row.bare
                sourceComponent: BubbleOutline {
                    topLeft: row.model.radiusTopLeft
                    topRight: row.model.radiusTopRight
                    bottomLeft: row.model.radiusBottomLeft
                    bottomRight: row.model.radiusBottomRight
                    colour: Theme.withAlpha(Theme.brand, 0.5)
                }
            }

            Column {
                id: column
                x: row.padX
                y: row.padY
                width: row.model.mediaWidth > 0 ? row.model.bubbleWidth - 2 * row.padX : row.model.contentWidth
                spacing: 4

                Loader {
                    active: row.model.forwarded
                    visible: active
                    sourceComponent: Text {
                        text: "转发的消息"
                        font: Theme.bodySmall.font
                        color: Theme.secondaryText
                    }
                }
                Text {
                    visible: row.model.showName
                    width: parent.width
                    text: visible ? row.model.senderName : ""
                    font: Theme.labelMedium.font
                    color: Theme.brand
                    elide: Text.ElideRight
                }
                // The parts few messages have (a quote, media, a file or voice
                // row, a placeholder, a forwarded record, a call), made only
                // for the rows that show one.
                Loader {
                    active: !row.released && (row.model.hasReply || row.model.mediaWidth > 0 || !!row.model.tile
                            || row.model.placeholder.length > 0 || !!row.model.bundle || !!row.model.call)
                    visible: active
                    width: parent.width
                    sourceComponent: Column {
                        spacing: 4
                        Loader {
                            active: row.model.hasReply
                            visible: active
                            width: parent.width
                            sourceComponent: MessageQuote {
                                objectName: "message-quote-" + row.model.messageId
                                title: row.model.replyTitle
                                preview: row.model.replyPreview
                                onTapped: if (row.model.replyId.length > 0) row.quoteTapped(row.model.replyId)
                            }
                        }
                        // The picture's place, at its own ratio, until the image view
                        // takes it.
                        Loader {
                            active: row.model.mediaWidth > 0
                            visible: active
                            width: row.model.mediaWidth - 2 * row.padX
                            height: active ? Math.round(row.model.mediaHeight * width / row.model.mediaWidth) : 0
                            sourceComponent: row.model.sticker ? sticker
                                           : (row.model.album || []).length >= 2 ? album : single
                            Component {
                                id: sticker
                                StickerMessage {
                                    objectName: "sticker-message-" + row.model.messageId
                                    source: row.model.sticker
                                    showTime: row.bare
                                    clock: row.model.clock
                                    mark: row.model.mark
                                    markTooltip: row.model.markTooltip
                                }
                            }
                            Component {
                                id: album
                                AttachmentAlbumLayout {
                                    objectName: "album-" + row.model.messageId
                                    sources: row.model.album
                                    onCellTapped: (cell) => row.albumCellTapped(row.model.messageId, cell)
                                    radius: 6
                                    showTime: row.bare
                                    clock: row.model.clock
                                    mark: row.model.mark
                                    markTooltip: row.model.markTooltip
                                }
                            }
                            Component {
                                id: single
                                Loader {
                                    sourceComponent: row.model.tile ? tiled : placeholder
                                }
                            }
                            Component {
                                id: tiled
                                AttachmentTile {
                                    objectName: "media-" + row.model.messageId
                                    tile: row.model.tile
                                    radius: row.bare ? 14 : 10
                                    showTime: row.bare
                                    clock: row.model.clock
                                    mark: row.model.mark
                                    markTooltip: row.model.markTooltip
                                }
                            }
                            Component {
                                id: placeholder
                                MediaPlaceholder {
                                objectName: "media-" + row.model.messageId
                                radius: row.bare ? 14 : 10
                                showTime: row.bare
                                clock: row.model.clock
                                mark: row.model.mark
                                markTooltip: row.model.markTooltip
                                imageSource: row.model.imageSource
                                }
                            }
                        }
                        // A file row or a voice bubble.
                        Loader {
                            active: !!row.model.tile && (row.model.tileKind === "file" || row.model.tileKind === "voice")
                            visible: active
                            sourceComponent: AttachmentTile {
                                tile: row.model.tile
                            }
                        }
                        Loader {
                            active: row.model.placeholder.length > 0
                            visible: active
                            sourceComponent: Row {
                                spacing: 6
                                Icon {
                                    name: "lock"
                                    size: 14
                                    color: Theme.secondaryText
                                }
                                Text {
                                    text: row.model.placeholder
                                    font: Theme.bodySmall.font
                                    color: Theme.secondaryText
                                }
                            }
                        }
                        // A forwarded chat record or a call, in place of the text.
                        Loader {
                            active: !!row.model.bundle
                            visible: active
                            width: parent.width
                            sourceComponent: ForwardBundleCard {
                                objectName: "bundle-" + row.model.messageId
                                bundle: row.model.bundle
                                openable: !row.selectionActive
                                onOpened: row.bundleOpened(row.model.messageId)
                            }
                        }
                        Loader {
                            active: !!row.model.call
                            visible: active
                            width: parent.width
                            sourceComponent: CallMessageContent {
                                objectName: "call-" + row.model.messageId
                                record: row.model.call
                                canCallAgain: row.canCallAgain && !row.selectionActive
                                onCallAgain: row.callAgain(row.model.call.video ? "video" : "audio")
                            }
                        }
                    }
                }
                MessageTextLayout {
                    visible: row.model.bodyText.length > 0 && !row.model.bundle && !row.model.call
                    width: row.model.contentWidth
                    leading: row.textLeading
                    richText: visible ? row.marked(row.model.richText, row.searchQuery) : ""
                    textWidth: row.model.textWidth
                    trailerBelow: row.model.trailerBelow
                    clock: row.model.clock
                    mark: row.model.mark
                    markTooltip: row.model.markTooltip
                    mentionsMe: row.model.mentionsMe
                    selectable: row.selectable
                    showTrailer: !row.hasLinkCards
                    onLinkActivated: (link) => row.linkActivated(link)
                }
                Loader {
                    active: !row.released && row.hasLinkCards && !row.model.bundle && !row.model.call
                    visible: active
                    // While selecting, a tap selects the message instead.
                    enabled: !row.selectionActive
                    width: parent.width
                    sourceComponent: MessageLinkCards {
                        objectName: "link-cards-" + row.model.messageId
                        links: row.model.linkCards
                        chatId: row.chatId
                        onActivated: (href) => row.linkActivated(href)
                    }
                }
                // Without text the time sits in the bubble's corner.
                Loader {
                    active: (row.model.bodyText.length === 0 || row.hasLinkCards || !!row.model.bundle
                             || !!row.model.call) && !row.bare
                    visible: active
                    width: parent.width
                    height: 14
                    sourceComponent: Item {
                        MessageTrailer {
                            anchors.right: parent.right
                            clock: row.model.clock
                            mark: row.model.mark
                            tooltip: row.model.markTooltip
                            mentionsMe: row.model.mentionsMe
                        }
                    }
                }
            }
        }
    }

    // The page's reactions under the bubble.
    Loader {
        id: chips
        active: row.reactions.length > 0
        x: row.mine ? row.width - width - 18 : 18 + (row.model.avatarColumn ? 39 : 0)
        y: line.y + line.height + 4
        sourceComponent: Row {
            spacing: 4
            Repeater {
                model: row.reactions
                delegate: Rectangle {
                    required property var modelData
                    height: 24
                    width: chipText.implicitWidth + 16
                    radius: 12
                    color: modelData.mine ? Theme.withAlpha(Theme.brand, 0.16) : Theme.surface
                    border.width: 1
                    border.color: modelData.mine ? Theme.withAlpha(Theme.brand, 0.5)
                                                 : Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
                    Text {
                        id: chipText
                        anchors.centerIn: parent
                        text: modelData.emoji + " " + modelData.count
                        font: Theme.labelSmall.font
                        color: Theme.text
                    }
                    TapHandler { onTapped: row.react(row.model.messageId, modelData.emoji) }
                }
            }
        }
    }

    Loader {
        id: failed
        active: row.model.failed
        anchors.right: parent.right
        anchors.rightMargin: 18 + 16
        y: line.y + line.height + 8
        sourceComponent: TextButton {
            objectName: "retry-" + row.model.messageId
            text: "发送失败，重试"
            tone: Theme.error
            onClicked: row.retry(row.model.messageId)
        }
    }
}
