import QtQuick
import Corvena.Ui

// A user's name as the viewer knows it (remark, else display name, else the given name)
// with the member's badge after it. The row is only as wide as it needs; the name is cut
// with an ellipsis. `centeredHeader`: the name centred in the whole width, the badge
// following its right edge, 48 px kept free for it.
Item {
    id: root
    property var repository: null
    property string name
    property string userId
    property font font: Theme.titleSmall.font
    property color color: Theme.text
    property int maximumLineCount: 1
    property int horizontalAlignment: Text.AlignLeft
    property bool centeredHeader: false

    readonly property string shownName: nameState.shownName
    readonly property real badgeWidth: badge.implicitWidth
    implicitWidth: centeredHeader ? 0 : Math.ceil(measure.advanceWidth) + badge.implicitWidth
    implicitHeight: centeredHeader ? Math.max(20, label.implicitHeight) : Math.max(label.implicitHeight, badge.implicitHeight)

    MemberNameState {
        id: nameState
        repository: root.repository
        userId: root.userId
        name: root.name
    }
    TextMetrics {
        id: measure
        font: root.font
        text: nameState.shownName
    }

    Text {
        id: label
        objectName: "member-name"
        text: nameState.shownName
        font: root.font
        color: root.color
        elide: Text.ElideRight
        maximumLineCount: root.maximumLineCount
        wrapMode: root.maximumLineCount > 1 ? Text.Wrap : Text.NoWrap
        horizontalAlignment: root.centeredHeader ? Text.AlignHCenter : root.horizontalAlignment
        verticalAlignment: Text.AlignVCenter
        height: root.height
        readonly property real room: root.centeredHeader
            ? Math.max(0, root.width - (root.userId.length > 0 ? 48 : 0))
            : Math.max(0, root.width - badge.implicitWidth)
        width: Math.min(Math.ceil(measure.advanceWidth), room)
        x: root.centeredHeader ? (root.width - width) / 2 : 0
    }
    MembershipBadge {
        id: badge
        repository: root.repository
        userId: root.userId
        userName: nameState.shownName
        x: root.centeredHeader ? (root.width + label.width) / 2 : label.width
        height: root.height
    }
}
