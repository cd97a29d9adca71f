import QtQuick
import Corvena.Ui

// The microphone of an empty composer: a tap switches to voice mode, a hold
// of 420 ms records, sliding up cancels.
Rectangle {
    id: button
    objectName: "chat-voice"
    required property VoiceInputController voice
    readonly property bool active: voice !== null && voice.active

    radius: width / 2
    color: active ? Theme.withAlpha(Theme.error, 0.18)
         : voice !== null && voice.allowed ? Theme.brand : Theme.withAlpha(Theme.text, 0.12)
    Accessible.role: Accessible.Button
    Accessible.name: "语音输入，点击切换，按住录音"
    Behavior on color { ColorAnimation { duration: Theme.motion(140) } }

    SoftShadow {
        visible: !button.active && button.voice !== null && button.voice.allowed
        radius: parent.radius
        spread: 8
        drop: 3
        strength: 0.18
    }
    Icon {
        anchors.centerIn: parent
        name: "mic"
        size: 22
        color: button.active ? Theme.error : button.voice !== null && button.voice.allowed ? Theme.onBrand : Theme.secondaryText
    }
    MouseArea {
        anchors.fill: parent
        preventStealing: true
        function scene(mouse) { return mapToItem(null, mouse.x, mouse.y) }
        onPressed: (mouse) => { const p = scene(mouse); button.voice.pointerDown(0, p.x, p.y, true) }
        onPositionChanged: (mouse) => { const p = scene(mouse); button.voice.pointerMove(0, p.x, p.y) }
        onReleased: button.voice.pointerUp(0)
        onCanceled: button.voice.pointerCancel(0)
    }
}
