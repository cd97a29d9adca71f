import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// One line of the comment tree: a comment (indented under its root when it
// is a reply) or the toggle of a root's replies.
Item {
    id: row
    required property PostDetailState page
    // What opens the links of the body (the page's PlazaLinkHost).
    property var links: null
    required property string kind
    required property string commentId
    required property string authorId
    required property string displayName
    required property string initial
    required property string avatarUrl
    required property string body
    required property string replyTo
    required property string time
    required property var likesCount
    required property bool liked
    required property bool likeBusy
    required property bool isPostAuthor
    required property bool isReply
    required property bool hasSticker
    required property var sticker
    required property string repliesText
    required property bool expanded
    // The comment the seen check measures; none for a toggle.
    readonly property string commentKey: kind === "comment" ? commentId : ""

    implicitHeight: kind === "comment" ? comment.implicitHeight : toggle.implicitHeight + 4

    TextButton {
        id: toggle
        objectName: "post-comment-replies-" + row.commentId
        visible: row.kind === "replies"
        x: 50
        iconName: row.expanded ? "expand_less" : "expand_more"
        text: row.repliesText
        onClicked: row.page.toggleReplies(row.commentId)
    }

    ColumnLayout {
        id: comment
        objectName: "post-comment-" + row.commentId
        visible: row.kind === "comment"
        width: parent.width
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16 + (row.isReply ? 34 : 0)
            Layout.rightMargin: 8
            Layout.topMargin: 10
            spacing: 10
            AppAvatar {
                Layout.alignment: Qt.AlignTop
                size: row.isReply ? 28 : 36
                repository: row.page.content.repository
                label: row.initial
                userId: row.authorId
                avatarUrl: row.avatarUrl
                TapHandler { onTapped: row.page.openProfile(row.authorId) }
            }
            // A positioner, not a layout: the wrapped text's height counts as it is.
            Column {
                Layout.fillWidth: true
                spacing: 4
                RowLayout {
                    width: parent.width
                    spacing: 6
                    Text {
                        Layout.fillWidth: implicitWidth > parent.width - 80
                        text: row.displayName
                        elide: Text.ElideRight
                        font: Theme.labelLarge.font
                        color: Theme.text
                        TapHandler { onTapped: row.page.openProfile(row.authorId) }
                    }
                    Rectangle {
                        visible: row.isPostAuthor
                        implicitWidth: badge.implicitWidth + 10
                        implicitHeight: badge.implicitHeight + 2
                        radius: 6
                        color: Theme.withAlpha(Theme.brand, 0.12)
                        Text { id: badge; anchors.centerIn: parent; text: "作者"; font: Theme.labelSmall.font; color: Theme.brand }
                    }
                    Item { Layout.fillWidth: true }
                    IconButton {
                        id: more
                        objectName: "post-comment-menu-" + row.commentId
                        // Level with the name, not a tall target in a short line.
                        implicitWidth: 32
                        implicitHeight: 32
                        iconName: "more_horiz"
                        tooltip: "评论选项"
                        onClicked: {
                            const at = more.mapToItem(null, more.width / 2, more.height)
                            row.page.showCommentMenu(row.commentId, Qt.point(at.x, at.y))
                        }
                    }
                }
                Text {
                    width: parent.width
                    visible: row.replyTo.length > 0
                    text: row.replyTo
                    elide: Text.ElideRight
                    font: Theme.bodySmall.font
                    color: Theme.secondaryText
                }
                SocialText {
                    objectName: "post-comment-text-" + row.commentId
                    visible: row.body.length > 0
                    width: parent.width
                    content: row.body
                    repository: row.page.content.repository
                    links: row.links
                }
                StickerCover {
                    objectName: "post-comment-sticker-" + row.commentId
                    visible: row.hasSticker
                    coverSize: 140
                    repository: row.page.content.repository
                    sticker: row.sticker
                }
                RowLayout {
                    width: parent.width
                    spacing: 4
                    Text { text: row.time; font: Theme.bodySmall.font; color: Theme.secondaryText }
                    Item { Layout.fillWidth: true }
                    PostActionButton {
                        objectName: "post-comment-like-" + row.commentId
                        implicitHeight: 30
                        visible: !row.page.unavailable
                        iconName: row.liked ? "favorite" : "favorite_border"
                        label: row.liked ? "取消点赞" : "点赞评论"
                        count: row.likesCount > 0 ? String(row.likesCount) : ""
                        tone: row.liked ? Theme.error : Theme.secondaryText
                        enabled: !row.likeBusy
                        onTapped: row.page.toggleCommentLike(row.commentId)
                    }
                    TextButton {
                        objectName: "post-comment-reply-" + row.commentId
                        implicitHeight: 30
                        leftPadding: 10
                        rightPadding: 10
                        visible: !row.page.unavailable
                        text: "回复"
                        tone: Theme.secondaryText
                        onClicked: row.page.replyTo(row.commentId)
                    }
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 62 + (row.isReply ? 34 : 0)
            Layout.topMargin: 4
            Layout.preferredHeight: 1
            color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
        }
    }
}
