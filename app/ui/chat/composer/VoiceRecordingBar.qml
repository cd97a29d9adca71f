import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// Voice mode's hold-to-talk bar: the status, the meter while recording and
// the wide hold button.
ColumnLayout {
    id: bar
    required property VoiceInputController voice
    readonly property bool active: voice !== null && voice.active
    readonly property bool cancelZone: voice !== null && voice.cancelZone
    readonly property color tone: cancelZone ? Theme.error : Theme.brand
    spacing: 10

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 40
        radius: 12
        color: Theme.withAlpha(bar.tone, 0.08)
        border.width: 1
        border.color: Theme.withAlpha(bar.tone, 0.3)
        Behavior on color { ColorAnimation { duration: Theme.motion(210) } }
        RowLayout {
            anchors.centerIn: parent
            spacing: 8
            Icon {
                name: bar.cancelZone ? "delete" : "graphic_eq"
                size: 20
                color: bar.tone
                scale: bar.cancelZone ? 1.18 : bar.active ? 1.08 : 1
                Behavior on scale { NumberAnimation { duration: Theme.motion(220) } }
            }
            Text {
                text: bar.voice ? bar.voice.barText : ""
                font: Theme.labelLarge.font
                color: bar.cancelZone ? Theme.error : Theme.text
            }
            Text {
                visible: bar.active && !bar.cancelZone
                text: bar.voice ? bar.voice.timeLabel : ""
                font.pixelSize: Theme.labelLarge.font.pixelSize
                font.bold: true
                color: bar.tone
            }
        }
    }
    VoiceRecordingMeter {
        Layout.fillWidth: true
        visible: bar.active
        cancelling: bar.cancelZone
        running: visible
    }
    Rectangle {
        objectName: "chat-voice-hold"
        Layout.fillWidth: true
        implicitHeight: 54
        radius: 16
        color: bar.tone
        Behavior on color { ColorAnimation { duration: Theme.motion(210) } }
        SoftShadow {
            radius: parent.radius
            spread: bar.active ? 14 : 8
            drop: 4
            strength: 0.2
        }
        Row {
            anchors.centerIn: parent
            spacing: 8
            scale: bar.active ? 1.07 : 1
            Behavior on scale { NumberAnimation { duration: Theme.motion(210) } }
            Icon {
                name: bar.cancelZone ? "delete" : "mic"
                size: 22
                color: Theme.onBrand
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: bar.cancelZone ? "松开，取消发送" : "按住说话"
                font: Theme.titleSmall.font
                color: Theme.onBrand
            }
        }
        MouseArea {
            anchors.fill: parent
            preventStealing: true
            function scene(mouse) { return mapToItem(null, mouse.x, mouse.y) }
            onPressed: (mouse) => { const p = scene(mouse); bar.voice.pointerDown(0, p.x, p.y, false) }
            onPositionChanged: (mouse) => { const p = scene(mouse); bar.voice.pointerMove(0, p.x, p.y) }
            onReleased: bar.voice.pointerUp(0)
            onCanceled: bar.voice.pointerCancel(0)
        }
    }
}
