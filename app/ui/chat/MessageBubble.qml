import QtQuick
import QtQuick.Controls
import Corvena.Ui

// One message of the timeline: own messages on the right, others on the
// left with the sender's avatar and name in groups, the reply quote, the
// picture, the text with its time and delivery mark. Everything it shows
// comes from the model's roles; the geometry was measured once per width.
Item {
    id: row
    required property var model
    required property int index
    property bool selectable: true
    signal retry(string messageId)

    readonly property bool mine: model.mine
    readonly property color fill: mine ? Theme.bubbleMine : Theme.bubblePeer
    readonly property bool bare: model.bareMedia
    readonly property real padX: bare ? 0 : 12
    readonly property real padY: bare ? 0 : 7

    implicitHeight: model.gapAbove + line.height + 2 + (failedRow.visible ? failedRow.height + 8 : 0)

    Row {
        id: line
        y: row.model.gapAbove
        anchors.right: row.mine ? parent.right : undefined
        anchors.left: row.mine ? undefined : parent.left
        anchors.leftMargin: 18
        anchors.rightMargin: 18
        spacing: 7
        layoutDirection: Qt.LeftToRight

        Item {
            visible: row.model.avatarColumn
            width: 32
            height: bubble.height
            Avatar {
                visible: row.model.showAvatar
                anchors.bottom: parent.bottom
                size: 32
                initial: row.model.senderInitial
            }
        }

        Item {
            id: bubble
            objectName: "bubble-" + row.model.messageId
            width: row.model.bubbleWidth
            height: column.height + row.padY * 2

            // The rounded frame: corners of 17 px, and the sender's side cut
            // smaller inside a group (drawn as small squares over the corner).
            Rectangle {
                anchors.fill: parent
                visible: !row.bare
                radius: 17
                color: row.fill
            }
            Repeater {
                model: row.bare ? [] : [
                    { r: row.model.radiusTopLeft, top: true, left: true },
                    { r: row.model.radiusTopRight, top: true, left: false },
                    { r: row.model.radiusBottomLeft, top: false, left: true },
                    { r: row.model.radiusBottomRight, top: false, left: false }
                ]
                delegate: Rectangle {
                    required property var modelData
                    visible: modelData.r < 17
                    width: 17
                    height: 17
                    x: modelData.left ? 0 : bubble.width - 17
                    y: modelData.top ? 0 : bubble.height - 17
                    radius: modelData.r
                    color: row.fill
                }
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

                Text {
                    visible: row.model.forwarded
                    text: "转发的消息"
                    font: Theme.bodySmall.font
                    color: Theme.secondaryText
                }
                Text {
                    visible: row.model.showName
                    width: parent.width
                    text: row.model.senderName
                    font: Theme.labelMedium.font
                    color: Theme.brand
                    elide: Text.ElideRight
                }
                MessageQuote {
                    visible: row.model.hasReply
                    objectName: "message-quote-" + row.model.messageId
                    width: parent.width
                    title: row.model.replyTitle
                    preview: row.model.replyPreview
                }
                // The picture's place, at its own ratio, until the image view
                // takes it.
                Rectangle {
                    id: media
                    objectName: "media-" + row.model.messageId
                    visible: row.model.mediaWidth > 0
                    width: row.model.mediaWidth - 2 * row.padX
                    height: row.model.mediaWidth > 0 ? Math.round(row.model.mediaHeight * width / row.model.mediaWidth) : 0
                    radius: row.bare ? 14 : 10
                    color: Theme.withAlpha(Theme.secondaryText, 0.14)
                    Icon {
                        anchors.centerIn: parent
                        name: "image"
                        size: 30
                        color: Theme.withAlpha(Theme.secondaryText, 0.6)
                    }
                    Rectangle {
                        visible: row.bare
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        anchors.margins: 8
                        width: pill.width + 12
                        height: 18
                        radius: 9
                        color: Qt.rgba(0, 0, 0, 0.45)
                        MessageTrailer {
                            id: pill
                            anchors.centerIn: parent
                            clock: row.model.clock
                            mark: row.model.mark
                            tooltip: row.model.markTooltip
                            onMedia: true
                        }
                    }
                }
                Row {
                    visible: row.model.placeholder.length > 0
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
                MessageTextLayout {
                    visible: row.model.text.length > 0
                    width: row.model.contentWidth
                    text: row.model.text
                    richText: row.model.richText
                    textWidth: row.model.textWidth
                    trailerBelow: row.model.trailerBelow
                    clock: row.model.clock
                    mark: row.model.mark
                    markTooltip: row.model.markTooltip
                    mentionsMe: row.model.mentionsMe
                    selectable: row.selectable
                }
                // Without text the time sits in the bubble's corner.
                Item {
                    visible: row.model.text.length === 0 && !row.bare
                    width: parent.width
                    height: 14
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

    TextButton {
        id: failedRow
        objectName: "retry-" + row.model.messageId
        visible: row.model.failed
        anchors.right: parent.right
        anchors.rightMargin: 18 + 16
        y: line.y + line.height + 8
        text: "发送失败，重试"
        tone: Theme.error
        onClicked: row.retry(row.model.messageId)
    }
}
