import QtQuick
import Corvena.Ui

// The round avatar of chat tiles, headers, feed cards and the own account:
// the picture when the repository has one, else the caller's label (an
// empty label stands for the signed-in account and shows its initial), with
// an optional online dot that may reach outside the box.
Item {
    id: avatar
    // The account's repository; none outside a signed-in window (no picture then).
    property var repository: null
    property string label
    property string userId
    property string avatarUrl
    property real size: 40
    property bool online: false
    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    Accessible.ignored: true

    readonly property UserAvatarState controller: faceState
    UserAvatarState {
        id: faceState
        account: true
        repository: avatar.repository
        label: avatar.label
        userId: avatar.userId
        avatarUrl: avatar.avatarUrl
    }

    AvatarPicture {
        anchors.fill: parent
        avatarState: faceState
        repository: avatar.repository
    }

    Rectangle {
        objectName: "avatar-online-dot"
        visible: avatar.online
        width: avatar.size * 0.25
        height: width
        radius: width / 2
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: -1
        anchors.bottomMargin: 1
        color: Theme.onlineDot
        border.width: 2
        border.color: Theme.surface
    }
}
