import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// A person's preview in the centred floating panel: face, name with the
// member's badge, handle, bio, counts and the way to the full profile.
// Every rule is UserPreviewState's.
ColumnLayout {
    id: root
    property FloatingPanelRequest panel
    required property UserPreviewState preview
    objectName: "social-user-preview"
    spacing: 6

    UserAvatar {
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 18
        size: 68
        repository: root.preview.repository
        name: root.preview.name
        userId: root.preview.userId
        avatarUrl: root.preview.avatarUrl
    }
    MemberName {
        objectName: "social-user-preview-name"
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        Layout.topMargin: 4
        centeredHeader: true
        repository: root.preview.repository
        userId: root.preview.userId
        name: root.preview.name
        font.pixelSize: Theme.titleLarge.font.pixelSize
        font.family: Theme.titleLarge.font.family
        font.weight: Font.Bold
    }
    Text {
        objectName: "social-user-preview-handle"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        text: root.preview.handleLine
        elide: Text.ElideRight
        font: Theme.bodyMedium.font
        color: Theme.secondaryText
    }
    Text {
        objectName: "social-user-preview-bio"
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        Layout.topMargin: 4
        visible: root.preview.bio.length > 0
        horizontalAlignment: Text.AlignHCenter
        text: root.preview.bio
        wrapMode: Text.Wrap
        maximumLineCount: 4
        elide: Text.ElideRight
        font: Theme.bodyMedium.font
        color: Theme.text
    }
    ProfileStatsRow {
        objectName: "social-user-preview-stats"
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 6
        followersCount: root.preview.followers
        followingCount: root.preview.following
        mutual: root.preview.mutual
        isSelf: root.preview.isSelf
        followersHidden: root.preview.followersHidden
        followingHidden: root.preview.followingHidden
        followersOpener: true
        followingOpener: true
        onOpenFollowers: root.preview.openFollowers()
        onOpenFollowing: root.preview.openFollowing()
    }
    FilledButton {
        objectName: "social-user-preview-open-profile"
        Layout.fillWidth: true
        Layout.leftMargin: 20
        Layout.rightMargin: 20
        Layout.topMargin: 8
        Layout.bottomMargin: 18
        text: "查看完整主页"
        onClicked: root.preview.openProfile()
    }
}
