import QtQuick
import Corvena.Ui

// An attachment still in the upload queue, on the user's side: the media
// from the local bytes, the caption, the state line with its progress, and
// "重试", "取消" or "移除". A recorded voice message gets the compact voice
// bubble. Everything it shows comes from the row's `upload` map.
Item {
    id: bubble
    required property var upload
    // The local player of a voice upload: {key, playing, busy, positionMs, durationMs, error}.
    property var voicePreview: ({})
    signal retry(string key)
    signal cancel(string key)
    signal toggleVoice(string key)

    readonly property bool voice: upload.form === "voice"
    readonly property bool active: upload.active
    readonly property bool failed: upload.failed
    objectName: "pending-upload-" + upload.key
    implicitHeight: (voice ? voiceCard.height : card.height) + 6

    component Placeholder: Rectangle {
        property string iconName: "image"
        property string label
        height: 110
        radius: 13
        color: Theme.withAlpha(Theme.surfaceContainerLow, 0.72)
        Column {
            anchors.centerIn: parent
            spacing: 6
            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: parent.parent.iconName
                size: 34
                color: Theme.brand
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: parent.parent.label
                font: Theme.labelMedium.font
                color: Theme.secondaryText
            }
        }
    }
    function kindIcon(kind) {
        return kind === "image" ? "image" : kind === "video" ? "videocam" : kind === "audio" ? "mic" : "description"
    }

    // --- Media, album or file ---------------------------------------------------------
    Rectangle {
        id: card
        visible: !bubble.voice
        anchors.right: parent.right
        anchors.rightMargin: 18
        y: 3
        width: Math.min(340, bubble.width - 36)
        height: body.height + 20
        radius: 18
        color: Theme.withAlpha(Theme.brandContainer, 0.72)
        Column {
            id: body
            x: 10
            y: 10
            width: parent.width - 20
            spacing: 8

            // The album: one cell per part with its mark.
            AttachmentAlbumCells {
                visible: bubble.upload.media === "album"
                width: parent.width
                height: visible ? Math.round(width * 3 / 4) : 0
                parts: bubble.upload.parts || []
                showMarks: bubble.active || bubble.failed
            }
            Rectangle {
                visible: bubble.upload.media === "image" || bubble.upload.media === "video"
                width: parent.width
                height: visible ? 150 : 0
                radius: 13
                clip: true
                color: Theme.withAlpha(Theme.secondaryText, 0.12)
                FittedImage {
                    id: single
                    anchors.fill: parent
                    visible: !bubble.upload.pictureBroken
                    fit: FittedImage.Cover
                    radius: 13
                    Binding {
                        target: single
                        property: "image"
                        value: bubble.upload.picture ? bubble.upload.picture.image : undefined
                        when: !!bubble.upload.picture
                    }
                }
                Placeholder {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !!bubble.upload.pictureBroken
                    iconName: bubble.kindIcon(bubble.upload.kind)
                    label: bubble.upload.label
                }
                Rectangle {
                    visible: bubble.upload.media === "video" && !bubble.upload.pictureBroken
                    anchors.centerIn: parent
                    width: 56
                    height: 56
                    radius: 28
                    color: Qt.rgba(0, 0, 0, 0.4)
                    Icon {
                        anchors.centerIn: parent
                        anchors.horizontalCenterOffset: 2
                        name: "play_arrow"
                        size: 40
                        color: "white"
                    }
                }
            }
            Placeholder {
                visible: bubble.upload.media === "placeholder"
                width: parent.width
                iconName: "videocam"
                label: bubble.upload.label
            }
            // The kind and its label: under the media, or alone for a file.
            Row {
                width: parent.width
                spacing: 8
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: bubble.kindIcon(bubble.upload.kind)
                    size: 20
                    color: Theme.brand
                }
                Text {
                    objectName: "pending-label"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 28
                    text: bubble.upload.label
                    font: Theme.labelLarge.font
                    color: Theme.text
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
            Text {
                visible: bubble.upload.caption.length > 0
                width: parent.width
                text: bubble.upload.caption
                font: Theme.bodyMedium.font
                color: Theme.text
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Text {
                objectName: "pending-status"
                width: parent.width
                text: bubble.upload.status
                font.pixelSize: 12
                color: bubble.failed ? Theme.error : Theme.secondaryText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            LinearProgress {
                objectName: "pending-progress"
                visible: bubble.active
                width: parent.width
                height: 3
                value: bubble.upload.indeterminate ? -1 : bubble.upload.progress
            }
            Row {
                visible: bubble.active || bubble.failed
                anchors.right: parent.right
                spacing: 4
                TextButton {
                    objectName: "pending-retry"
                    visible: bubble.failed && bubble.upload.canRetry
                    height: 34
                    text: "重试"
                    onClicked: bubble.retry(bubble.upload.key)
                }
                TextButton {
                    objectName: "pending-cancel"
                    visible: bubble.upload.cancelLabel.length > 0
                    height: 34
                    text: bubble.upload.cancelLabel
                    tone: bubble.failed ? Theme.error : Theme.brand
                    onClicked: bubble.cancel(bubble.upload.key)
                }
            }
        }
    }

    // --- Voice -------------------------------------------------------------------------
    Rectangle {
        id: voiceCard
        visible: bubble.voice
        anchors.right: parent.right
        anchors.rightMargin: 18
        y: 3
        width: 228 + 16
        height: voiceBody.height + 14
        radius: 17
        color: Theme.bubbleMine
        Rectangle {
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            width: 17
            height: 17
            radius: 5
            color: Theme.bubbleMine
        }
        Column {
            id: voiceBody
            x: 8
            y: 7
            width: 228
            spacing: 4
            VoiceMessageContent {
                objectName: "pending-voice-player"
                width: 228
                readonly property bool mine: bubble.voicePreview.key === bubble.upload.key
                playing: mine && !!bubble.voicePreview.playing
                loading: mine && !!bubble.voicePreview.busy
                durationMs: mine && bubble.voicePreview.durationMs > 0 ? bubble.voicePreview.durationMs
                                                                       : bubble.upload.durationMs
                positionMs: mine ? bubble.voicePreview.positionMs || 0 : 0
                onTapped: bubble.toggleVoice(bubble.upload.key)
            }
            TransientNotice {
                visible: showing && text.length > 0
                message: bubble.voicePreview.key === bubble.upload.key ? (bubble.voicePreview.error || "") : ""
                Text {
                    width: 228
                    text: bubble.voicePreview.error || ""
                    font: Theme.bodySmall.font
                    color: Theme.error
                }
            }
            Text {
                visible: bubble.upload.caption.length > 0
                width: parent.width
                text: bubble.upload.caption
                font: Theme.bodyMedium.font
                color: Theme.text
                wrapMode: Text.Wrap
            }
            Item {
                width: parent.width
                height: 18
                Text {
                    objectName: "pending-status"
                    visible: bubble.active
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    text: bubble.upload.status
                    font.pixelSize: 11
                    color: Theme.secondaryText
                }
                BusySpinner {
                    visible: bubble.active
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 14
                    height: 14
                    thickness: 2
                }
                Icon {
                    visible: !bubble.active
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    name: bubble.failed ? "error" : "check"
                    size: 16
                    color: bubble.failed ? Theme.error : Theme.brand
                }
            }
            TransientNotice {
                visible: bubble.failed && showing
                message: bubble.failed ? (bubble.upload.errorText || "voice-send-failed") : ""
                Text {
                    width: 228
                    text: bubble.upload.errorText || "发送失败，语音已保留"
                    font: Theme.bodySmall.font
                    color: Theme.error
                    wrapMode: Text.Wrap
                }
            }
            Row {
                visible: bubble.failed
                anchors.right: parent.right
                spacing: 2
                TextButton {
                    objectName: "pending-voice-retry"
                    visible: bubble.upload.canRetry
                    height: 32
                    text: "重试"
                    onClicked: bubble.retry(bubble.upload.key)
                }
                IconButton {
                    objectName: "pending-voice-remove"
                    visible: bubble.upload.cancelLabel.length > 0
                    width: 32
                    height: 32
                    iconName: "close"
                    tooltip: "移除失败的语音"
                    onClicked: bubble.cancel(bubble.upload.key)
                }
            }
        }
    }
}
