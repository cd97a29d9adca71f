import QtQuick
import Corvena.Ui

// A sticker image in a square of `size`: the loading surface until its first
// frame, the add-reaction icon when it could not be loaded. Plays only while
// on screen (the image itself decides).
Item {
    id: root
    property QtObject repository: null
    property var sticker: ({})
    property string chatId
    property string messageId
    property real size: 96
    property bool animationEnabled: true
    readonly property alias image: image

    implicitWidth: size
    implicitHeight: size

    StickerImage {
        id: image
        anchors.fill: parent
        repository: root.repository
        sticker: root.sticker
        chatId: root.chatId
        messageId: root.messageId
        animationEnabled: root.animationEnabled
        opacity: frameReady ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: Theme.motion(140) } }
    }

    // The loading surface: a soft tile that breathes while bytes or the first frame are on their way.
    Rectangle {
        id: surface
        anchors.centerIn: parent
        width: parent.width * 0.72
        height: width
        radius: width * 0.28
        color: Theme.withAlpha(Theme.text, 0.06)
        visible: !image.frameReady && (image.loading || image.hasBytes)
        SequentialAnimation on opacity {
            // Its own surface's effective visibility: hidden with any ancestor.
            running: surface.visible && !Theme.reducedMotion
            loops: Animation.Infinite
            NumberAnimation { from: 0.55; to: 1; duration: Theme.motion(700); easing.type: Easing.InOutQuad }
            NumberAnimation { from: 1; to: 0.55; duration: Theme.motion(700); easing.type: Easing.InOutQuad }
        }
    }

    Icon {
        anchors.centerIn: parent
        name: "add_reaction"
        size: Math.max(18, root.size * 0.32)
        color: Theme.secondaryText
        visible: !image.loading && !image.hasBytes
    }
}
