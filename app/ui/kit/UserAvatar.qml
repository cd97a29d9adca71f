import QtQuick
import Corvena.Ui

// The round avatar of a user for a repository the caller gives: the user's
// picture (the one the repository knows for the user wins over the one
// given), else the initial of the name on the face gradient. Never draws an
// online dot.
Item {
    id: avatar
    property var repository: null
    property string name
    property string userId
    property string avatarUrl
    property real size: 40
    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    Accessible.ignored: true

    readonly property UserAvatarState controller: faceState
    UserAvatarState {
        id: faceState
        repository: avatar.repository
        name: avatar.name
        userId: avatar.userId
        avatarUrl: avatar.avatarUrl
    }

    AvatarPicture {
        anchors.fill: parent
        avatarState: faceState
        repository: avatar.repository
    }
}
