import QtQuick
import Corvena.Ui

// A person's face without a picture: the shown text (an initial, or a
// label the caller chose) in white on the fixed diagonal gradient. It fills
// its box; `radius` gives it the shape the caller needs (the avatars make
// it a circle).
GradientFace {
    id: face
    property string text: "?"
    // The share of the diameter the text takes (UserAvatarState.faceScale).
    property real textScale: 0.37
    startColor: Theme.avatarFaceStart
    endColor: Theme.avatarFaceEnd
    Text {
        anchors.centerIn: parent
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        text: face.text
        maximumLineCount: 1
        elide: Text.ElideRight
        lineHeight: 1.0
        font.weight: Font.Bold
        font.pixelSize: Math.max(1, Math.min(face.width, face.height) * face.textScale)
        color: Theme.onAvatarFace
    }
}
