import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// A post of the bookmarks or topic list: author, time, text and counters.
// A tap opens the post.
Rectangle {
    id: card
    property var repository: null
    property bool bookmark: false
    // The post's content as the feed shows it (links, topics, media), for a
    // post the repository's feed holds; else its plain text.
    property bool richContent: false
    property var links: null
    required property string postId
    required property string authorId
    required property string displayName
    required property string initial
    required property string meta
    required property string body
    required property var commentsCount
    required property var likesCount
    required property var viewCount
    signal open()
    signal openAuthor()

    implicitHeight: column.implicitHeight + 28
    radius: 16
    color: Theme.surface
    border.width: 1
    border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
    TapHandler { onTapped: card.open() }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 14
        spacing: 10
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            AppAvatar {
                size: 36
                repository: card.repository
                label: card.initial
                userId: card.authorId
                TapHandler { enabled: card.authorId.length > 0; onTapped: card.openAuthor() }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text { Layout.fillWidth: true; text: card.displayName; elide: Text.ElideRight; font: Theme.titleSmall.font; color: Theme.text }
                Text { Layout.fillWidth: true; text: card.meta; elide: Text.ElideRight; font: Theme.bodySmall.font; color: Theme.secondaryText }
            }
            Icon { visible: card.bookmark; name: "bookmark"; size: 20; color: Theme.brand }
        }
        PostContent {
            visible: card.richContent
            Layout.fillWidth: true
            repository: card.richContent ? card.repository : null
            postId: card.postId
            preview: true
            showMedia: true
            links: card.links
        }
        Text {
            visible: !card.richContent
            Layout.fillWidth: true
            text: card.body
            wrapMode: Text.Wrap
            maximumLineCount: card.bookmark ? 12 : 6
            elide: Text.ElideRight
            font: Theme.bodyMedium.font
            lineHeight: Theme.bodyMedium.lineHeight
            color: Theme.text
        }
        RowLayout {
            visible: !card.bookmark
            spacing: 14
            Icon { name: "chat_bubble_outline"; size: 16; color: Theme.secondaryText }
            Text { text: String(card.commentsCount); font: Theme.bodySmall.font; color: Theme.secondaryText }
            Icon { name: "favorite_border"; size: 16; color: Theme.secondaryText }
            Text { text: String(card.likesCount); font: Theme.bodySmall.font; color: Theme.secondaryText }
            Icon { visible: card.viewCount > 0; name: "visibility"; size: 16; color: Theme.secondaryText }
            Text { visible: card.viewCount > 0; text: String(card.viewCount); font: Theme.bodySmall.font; color: Theme.secondaryText }
        }
        Rectangle { visible: card.bookmark; Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity) }
        TextButton {
            visible: card.bookmark
            objectName: "bookmark-open-" + card.postId
            text: "查看动态详情"
            onClicked: card.open()
        }
    }
}
