import QtQuick
import Corvena.Ui

// The member's mark after a name: nothing (zero size) for the free tier, else a 4 px gap
// and the tier's emblem, with the tier's title as tooltip; a tap opens the member's
// identity sheet (a spinner while it is prepared).
Item {
    id: badge
    property var repository: null
    property string userId
    property string userName

    objectName: "membership-badge:" + userId
    readonly property MembershipBadgeState controller: badgeState
    implicitWidth: badgeState.shown ? 4 + 18 : 0
    implicitHeight: badgeState.shown ? 18 : 0
    visible: badgeState.shown

    MembershipBadgeState {
        id: badgeState
        repository: badge.repository
        userId: badge.userId
        userName: badge.userName
        foreground: Qt.application.state === Qt.ApplicationActive
    }

    Item {
        id: mark
        x: 4
        width: 18
        height: 18
        anchors.verticalCenter: parent.verticalCenter
        Accessible.role: Accessible.Button
        Accessible.name: "查看会员身份和权益"
        Accessible.onPressAction: badgeState.open()

        MembershipEmblem {
            visible: !badgeState.opening
            tier: badgeState.tier
            size: 18
        }
        BusySpinner {
            visible: badgeState.opening
            anchors.fill: parent
        }
        HoverHandler {
            id: hover
            cursorShape: Qt.PointingHandCursor
        }
        TapHandler {
            onTapped: badgeState.open()
        }
        HintToolTip {
            visible: hover.hovered
            delay: 500
            text: badgeState.tooltip
        }
    }

    Loader {
        active: badgeState.passSheet !== null
        sourceComponent: MembershipPassSheet {
            controller: badgeState.passSheet
            avatar: Component {
                UserAvatar {
                    repository: badge.repository
                    name: badge.userName
                    userId: badge.userId
                    avatarUrl: badgeState.sheetAvatarUrl
                    size: 48
                }
            }
            Component.onCompleted: open()
        }
    }
}
