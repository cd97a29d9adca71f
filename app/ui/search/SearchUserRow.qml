import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// One person: avatar, shown name and handle, and the follow button when
// the row knows whether the viewer follows them.
Rectangle {
    id: row
    required property SearchPageState controller
    required property string userId
    required property string displayName
    required property string handle
    required property string avatarUrl
    required property bool showFollow
    required property bool followed
    required property bool followBusy
    objectName: "search-user-" + userId
    implicitHeight: 68
    radius: 16
    color: hover.hovered ? Theme.withAlpha(Theme.text, Theme.dark ? 0.08 : 0.04) : Theme.surface
    border.width: 0.75
    border.color: Theme.hairline

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 12
        UserAvatar {
            repository: row.controller.repository
            name: row.displayName
            userId: row.userId
            avatarUrl: row.avatarUrl
            size: 42
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: row.displayName
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Theme.bodyLarge.font.pixelSize
                font.weight: Font.DemiBold
                color: Theme.text
            }
            Text {
                Layout.fillWidth: true
                text: "@" + row.handle
                elide: Text.ElideRight
                maximumLineCount: 1
                font: Theme.labelMedium.font
                color: Theme.secondaryText
            }
        }
        FilledButton {
            objectName: (row.followed ? "search-unfollow-" : "search-follow-") + row.userId
            visible: row.showFollow
            implicitHeight: 34
            text: row.followed ? "已关注" : "关注"
            leftPadding: 16
            rightPadding: 16
            tone: row.followed ? Theme.withAlpha(Theme.text, Theme.dark ? 0.12 : 0.06) : Theme.brand
            contentTone: row.followed ? Theme.text : Theme.onBrand
            enabled: !row.followBusy
            onClicked: row.controller.toggleFollow(row.userId)
        }
    }
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: row.controller.openProfile(row.userId) }
}
