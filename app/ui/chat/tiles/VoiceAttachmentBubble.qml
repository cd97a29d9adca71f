import QtQuick
import Corvena.Ui

// A voice message played in place: the player line (168 wide), a dot while
// nobody on this device played it, the transcribe button when the page
// offers it, the transcript box when open or running, and a failure under
// it for the notice's time.
Column {
    id: voice
    required property AttachmentTileState tile
    objectName: "attachment-voice-" + tile.attachmentId
    spacing: 4

    Row {
        spacing: 6
        VoiceMessageContent {
            objectName: "attachment-voice-player"
            width: 168
            playing: voice.tile.voicePlaying
            loading: voice.tile.voiceBusy
            durationMs: voice.tile.voiceDurationMs
            positionMs: voice.tile.voicePositionMs
            onTapped: voice.tile.toggleVoice()
        }
        Rectangle {
            objectName: "attachment-voice-unplayed"
            visible: voice.tile.unplayed
            anchors.verticalCenter: parent.verticalCenter
            width: 8
            height: 8
            radius: 4
            color: Theme.error
        }
        IconButton {
            id: transcribe
            objectName: "voice-transcribe-" + voice.tile.attachmentId
            visible: voice.tile.canToggleTranscript
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: 36
            implicitHeight: 36
            enabled: !voice.tile.transcribing
            iconName: voice.tile.transcriptVisible ? "keyboard_arrow_up" : "subtitles"
            tooltip: voice.tile.transcriptVisible ? "收起文字" : "转文字"
            contentItem: Item {
                BusySpinner {
                    anchors.centerIn: parent
                    visible: voice.tile.transcribing
                    implicitWidth: 18
                    implicitHeight: 18
                    thickness: 2
                }
                Icon {
                    anchors.centerIn: parent
                    visible: !voice.tile.transcribing
                    name: transcribe.iconName
                    size: 20
                    color: transcribe.tone
                }
            }
            onClicked: voice.tile.toggleTranscript()
        }
    }
    Rectangle {
        objectName: "attachment-voice-transcript"
        visible: voice.tile.transcriptVisible || voice.tile.transcribing
        width: 168
        height: transcriptText.implicitHeight + 14
        radius: 10
        color: Theme.withAlpha(Theme.text, 0.05)
        Text {
            id: transcriptText
            x: 8
            y: 7
            width: parent.width - 16
            wrapMode: Text.Wrap
            text: voice.tile.transcribing ? "正在转写…"
                : voice.tile.transcript.trim().length > 0 ? voice.tile.transcript : "未识别到文字"
            font: Theme.bodySmall.font
            color: Theme.text
        }
    }
    TransientNotice {
        objectName: "attachment-error"
        visible: showing && voice.tile.error.length > 0
        message: voice.tile.error.length > 0 ? voice.tile.error + "\u200b".repeat(voice.tile.errorSerial % 2) : ""
        Text {
            width: 168
            wrapMode: Text.Wrap
            text: voice.tile.error
            font.pixelSize: 12
            color: Theme.error
        }
    }
}
