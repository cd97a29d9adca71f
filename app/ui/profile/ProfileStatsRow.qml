import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// Relation, followers and following of a user in three equal columns. A
// column with an opener can be tapped unless its list is hidden.
Item {
    id: row
    property alias followersCount: rowState.followersCount
    property alias followingCount: rowState.followingCount
    property alias mutual: rowState.mutual
    property alias isSelf: rowState.isSelf
    property alias followersHidden: rowState.followersHidden
    property alias followingHidden: rowState.followingHidden
    property alias followersOpener: rowState.followersOpener
    property alias followingOpener: rowState.followingOpener
    readonly property ProfileStatsRowState controller: rowState
    signal openFollowers()
    signal openFollowing()
    implicitHeight: columns.implicitHeight
    implicitWidth: 300

    ProfileStatsRowState {
        id: rowState
        onOpenFollowers: row.openFollowers()
        onOpenFollowing: row.openFollowing()
    }

    component StatColumn: Rectangle {
        id: column
        property string value
        property string label
        property bool tappable: false
        signal tapped()
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Layout.alignment: Qt.AlignTop
        implicitHeight: body.implicitHeight + 12
        radius: 12
        color: tappable && hover.hovered ? Theme.withAlpha(Theme.text, Theme.hoverOpacity) : "transparent"
        Accessible.role: tappable ? Accessible.Button : Accessible.StaticText
        Accessible.name: label + " " + value
        Column {
            id: body
            anchors.centerIn: parent
            width: parent.width - 8
            spacing: 2
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: column.value
                font.pixelSize: Theme.bodyLarge.font.pixelSize
                font.weight: Font.Bold
                color: Theme.text
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: column.label
                font.pixelSize: Theme.labelMedium.font.pixelSize
                font.weight: Font.Normal
                color: Theme.secondaryText
            }
        }
        HoverHandler {
            id: hover
            enabled: column.tappable
            cursorShape: Qt.PointingHandCursor
        }
        TapHandler {
            onTapped: column.tapped()
        }
    }

    RowLayout {
        id: columns
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 0
        StatColumn {
            objectName: "profile-stats-relation"
            value: rowState.relationValue
            label: "关系"
        }
        StatColumn {
            objectName: "profile-stats-followers"
            value: rowState.followersValue
            label: "粉丝"
            tappable: rowState.followersTappable
            onTapped: rowState.tapFollowers()
        }
        StatColumn {
            objectName: "profile-stats-following"
            value: rowState.followingValue
            label: "关注"
            tappable: rowState.followingTappable
            onTapped: rowState.tapFollowing()
        }
    }
}
