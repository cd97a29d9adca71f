import QtQuick
import Corvena.Ui

// The inside of UserAvatar and AppAvatar: the picture of the avatar state
// over its face, both round. While the picture loads, and after it failed,
// the face shows.
Item {
    id: picture
    required property UserAvatarState avatarState
    property var repository: null

    Component {
        id: face
        DefaultAvatarSurface {
            objectName: "avatar-face"
            radius: width / 2
            text: picture.avatarState.faceText
            textScale: picture.avatarState.faceScale
        }
    }
    Loader {
        anchors.fill: parent
        active: picture.avatarState.imageUrl.length === 0
        sourceComponent: face
    }
    Loader {
        anchors.fill: parent
        active: picture.avatarState.imageUrl.length > 0
        sourceComponent: SocialImageView {
            source: picture.avatarState.imageUrl
            repository: picture.repository
            avatar: true
            fit: FittedImage.Cover
            fallback: face
        }
    }
}
