import QtQuick
import Corvena.Ui

// A voice message's player line: the play/pause button, the bars filling
// with the played part, and the time. The host plays the audio; this only
// shows its state and reports taps.
Item {
    id: voice
    property bool playing: false
    property bool loading: false
    property int durationMs: 0
    property int positionMs: 0
    signal tapped()

    readonly property real progress: durationMs >= 1 ? Math.max(0, Math.min(1, positionMs / durationMs)) : 0
    // Whole seconds as m:ss, at most 99:59.
    function timeLabel(ms) {
        const seconds = Math.max(0, Math.min(5999, Math.floor(ms / 1000)))
        return Math.floor(seconds / 60) + ":" + String(seconds % 60).padStart(2, "0")
    }
    readonly property string label: positionMs < 1 ? timeLabel(durationMs)
                                                   : timeLabel(positionMs) + " / " + timeLabel(durationMs)
    readonly property var heights: [0.24, 0.42, 0.66, 0.38, 0.82, 0.54, 0.96, 0.66, 0.44, 0.76, 0.4, 0.58,
                                    0.88, 0.48, 0.7, 1.0, 0.58, 0.34, 0.74, 0.5, 0.86, 0.62, 0.42, 0.72,
                                    0.94, 0.56, 0.78, 0.44, 0.66, 0.36, 0.54, 0.3, 0.46]

    implicitWidth: 168
    implicitHeight: 46

    Accessible.role: Accessible.Button
    Accessible.name: (playing ? "暂停语音，" : "播放语音，") + timeLabel(durationMs)

    Rectangle {
        anchors.fill: parent
        radius: 14
        color: tap.pressed ? Theme.withAlpha(Theme.brand, 0.12)
                           : hover.hovered ? Theme.withAlpha(Theme.brand, 0.06) : "transparent"
    }
    Row {
        anchors.fill: parent
        anchors.topMargin: 3
        anchors.bottomMargin: 3
        spacing: 10
        Rectangle {
            objectName: "voice-play"
            width: 40
            height: 40
            radius: 20
            anchors.verticalCenter: parent.verticalCenter
            color: Theme.brand
            BusySpinner {
                anchors.centerIn: parent
                visible: voice.loading
                width: 19
                height: 19
                thickness: 2
                colour: Theme.onBrand
            }
            Icon {
                anchors.centerIn: parent
                visible: !voice.loading
                name: voice.playing ? "pause" : "play_arrow"
                size: 28
                color: Theme.onBrand
            }
        }
        Column {
            width: voice.width - 50
            anchors.verticalCenter: parent.verticalCenter
            spacing: 3
            Item {
                id: bars
                width: parent.width
                height: 23
                readonly property real step: width / 33
                readonly property real stroke: Math.max(1.5, Math.min(3, step * 0.52))
                Repeater {
                    model: 33
                    Rectangle {
                        required property int index
                        readonly property real half: voice.heights[index] * (bars.height - 3) / 2
                        x: (index + 0.5) * bars.step - bars.stroke / 2
                        y: bars.height / 2 - half
                        width: bars.stroke
                        height: half * 2
                        radius: bars.stroke / 2
                        color: (index + 0.5) / 33 <= voice.progress ? Theme.brand : Theme.withAlpha(Theme.brand, 0.3)
                    }
                }
            }
            Text {
                objectName: "voice-time"
                text: voice.label
                font.pixelSize: 11
                color: Theme.secondaryText
            }
        }
    }
    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        id: tap
        onTapped: voice.tapped()
    }
}
