import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// One post of the plaza: the label row, the author, the topic, the content
// and the action row. A tap opens the post; a right click opens the
// context menu at the pointer. Every rule is FeedPostCardState's.
Rectangle {
    id: card
    property PostActionServices services: null
    property string postId
    property bool likedArgument: false
    property var repository: null
    property string publicWebOrigin
    // What opens the links of the text (a PlazaLinkHost).
    property var links: null
    readonly property FeedPostCardState controller: cardState
    signal topicActivated(string topic)
    objectName: "post-open-" + cardState.displayedPostId
    implicitHeight: column.implicitHeight + 28
    color: boostFrame.active ? Theme.surface
                             : hover.hovered ? Qt.tint(Theme.surface, Theme.withAlpha(Theme.text, Theme.hoverOpacity))
                                             : Theme.surface
    Accessible.role: Accessible.ListItem
    Accessible.name: cardState.displayName + "，" + cardState.body

    FeedPostCardState {
        id: cardState
        services: card.services
        // The post is looked up through the services, so it follows them.
        postId: card.services ? card.postId : ""
        likedArgument: card.likedArgument
        onTopicActivated: (topic) => card.topicActivated(topic)
    }

    // A boosted post sits in its tier's frame until the boost expires.
    PostBoostFrame {
        id: boostFrame
        anchors.fill: parent
        anchors.margins: 6
        tier: cardState.boostTier
        style: cardState.boostStyle
        expiresAt: cardState.boostExpiresAt
        animation: cardState.boostAnimation
    }

    HoverHandler { id: hover }
    TapHandler {
        acceptedButtons: Qt.LeftButton
        // A tap on the action row is the action's, not the card's.
        onTapped: (point) => {
            const inRow = actionRow.mapFromItem(card, point.position)
            if (!actionRow.contains(inRow)) cardState.openPost()
        }
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (point) => {
            const at = point.position
            contextMenuLoader.active = true
            contextMenuLoader.item.popup(card, at.x, at.y)
        }
    }

    // Made on the first right click: most cards in a scrolled feed never show it.
    Loader {
        id: contextMenuLoader
        active: false
        sourceComponent: PopupMenu {
            id: contextMenu
            objectName: "post-context-menu"
            minimumWidth: 200
            background: Rectangle {
                implicitWidth: contextMenu.minimumWidth
                radius: 14
                color: Theme.surface
                border.width: 0.75
                border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
                SoftShadow { radius: parent.radius; spread: 10; drop: 4; strength: Theme.menuShadowOpacity; hollow: true }
            }
            Instantiator {
                model: cardState.contextMenuEntries
                delegate: FeedMenuItem {
                    required property var modelData
                    objectName: "post-context-" + modelData.value
                    value: modelData.value
                    text: modelData.label
                    iconName: modelData.icon
                    destructive: modelData.destructive === true
                    onTriggered: cardState.chooseContext(value)
                }
                onObjectAdded: (index, object) => contextMenu.insertItem(index, object)
                onObjectRemoved: (index, object) => contextMenu.removeItem(object)
            }
        }
    }

    Column {
        id: column
        x: 16
        y: 14
        width: parent.width - 32
        spacing: 8

        // Pinned, boosted, or why it is recommended.
        Flow {
            objectName: "post-label-row"
            visible: cardState.showLabelRow
            x: 50
            width: column.width - 50
            spacing: 6
            PostLabelPill {
                visible: cardState.pinned
                icon: "push_pin"
                label: "已置顶"
            }
            PostBoostBadge {
                visible: cardState.boostActive && boostFrame.active
                tier: cardState.boostTier
                name: cardState.boostName
                style: cardState.boostStyle
            }
            PostLabelPill {
                objectName: "post-recommendation"
                visible: cardState.showRecommendation
                icon: "auto_awesome"
                label: cardState.recommendationReason
            }
        }

        Item {
            width: column.width
            height: Math.max(40, body.height)

            AppAvatar {
                objectName: "post-author-avatar-" + cardState.displayedPostId
                size: 40
                repository: card.repository
                label: cardState.initials
                userId: cardState.authorId
                avatarUrl: cardState.avatarUrl
                HoverHandler {
                    enabled: cardState.canOpenAuthor
                    cursorShape: Qt.PointingHandCursor
                }
                TapHandler {
                    enabled: cardState.canOpenAuthor
                    onTapped: cardState.openAuthor()
                }
            }

            Column {
                id: body
                x: 50
                width: parent.width - 50
                spacing: 6

                RowLayout {
                    width: body.width
                    spacing: 6
                    Text {
                        objectName: "post-author-name"
                        Layout.maximumWidth: implicitWidth
                        Layout.fillWidth: true
                        text: authorName.text
                        font: Theme.titleSmall.font
                        color: Theme.text
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        UserDisplayName {
                            id: authorName
                            repository: card.repository
                            userId: cardState.authorId
                            fallback: cardState.displayName
                        }
                        HoverHandler {
                            enabled: cardState.canOpenAuthor
                            cursorShape: Qt.PointingHandCursor
                        }
                        TapHandler {
                            enabled: cardState.canOpenAuthor
                            onTapped: cardState.openAuthor()
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        text: cardState.metaLine
                        font: Theme.bodySmall.font
                        color: Theme.secondaryText
                        maximumLineCount: 1
                        elide: Text.ElideRight
                    }
                    IconButton {
                        id: optionsButton
                        objectName: "post-options-" + cardState.displayedPostId
                        iconName: "more_horiz"
                        tooltip: cardState.options.tooltip
                        enabled: cardState.options.enabled
                        onClicked: {
                            const anchor = optionsButton.mapToItem(null, optionsButton.width / 2, optionsButton.height)
                            cardState.options.press(Qt.point(anchor.x, anchor.y), true)
                        }
                    }
                }

                Rectangle {
                    objectName: "post-topic"
                    visible: cardState.topicLabel.length > 0
                    implicitWidth: topicRow.implicitWidth + 16
                    implicitHeight: topicRow.implicitHeight + 6
                    radius: height / 2
                    color: Theme.withAlpha(Theme.brand, 0.08)
                    Row {
                        id: topicRow
                        anchors.centerIn: parent
                        spacing: 3
                        // A label-shaped tag: the "tag" glyph is a '#' and would double the topic's own.
                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "sell"
                            size: 14
                            color: Theme.brand
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: cardState.topicLabel
                            font: Theme.labelMedium.font
                            color: Theme.brand
                        }
                    }
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                    TapHandler { onTapped: cardState.openTopic() }
                }

                PostContent {
                    width: body.width
                    repository: card.repository
                    postId: cardState.displayedPostId
                    card: cardState
                    preview: true
                    showMedia: true
                    publicWebOrigin: card.publicWebOrigin
                    links: card.links
                }

                RowLayout {
                    id: actionRow
                    objectName: "post-actions"
                    x: -8
                    width: body.width + 8
                    spacing: 0
                    PostActionButton {
                        objectName: "post-comment"
                        Layout.fillWidth: true
                        iconName: "chat_bubble_outline"
                        label: "评论"
                        count: cardState.commentsCountText
                        onTapped: cardState.openPost()
                    }
                    PostActionButton {
                        objectName: "post-reshare"
                        visible: cardState.showReshare
                        Layout.fillWidth: true
                        iconName: "repeat"
                        label: "转帖或引用"
                        count: cardState.reshareCountText
                        tone: cardState.reposted ? Theme.secondaryAccent : Theme.secondaryText
                        enabled: !cardState.resharing
                        onTapped: cardState.reshare()
                    }
                    PostActionButton {
                        objectName: "post-like"
                        Layout.fillWidth: true
                        pop: true
                        iconName: cardState.liked ? "favorite" : "favorite_border"
                        label: cardState.likeLabel
                        count: cardState.likesCountText
                        tone: cardState.liked ? Theme.error : Theme.secondaryText
                        enabled: !cardState.liking
                        onTapped: cardState.like()
                    }
                    PostActionButton {
                        objectName: "post-views"
                        Layout.fillWidth: true
                        iconName: "bar_chart"
                        label: "浏览"
                        count: cardState.viewCountText
                        tappable: false
                    }
                    PostActionButton {
                        objectName: "post-bookmark"
                        visible: cardState.showBookmark
                        tail: true
                        pop: true
                        iconName: cardState.bookmarked ? "bookmark" : "bookmark_border"
                        label: cardState.bookmarkLabel
                        tone: cardState.bookmarked ? Theme.secondaryAccent : Theme.secondaryText
                        enabled: !cardState.bookmarking
                        onTapped: cardState.toggleBookmark()
                    }
                    PostActionButton {
                        objectName: "post-share"
                        visible: cardState.showShare
                        tail: true
                        iconName: "share"
                        label: "分享"
                        onTapped: cardState.share()
                    }
                }
            }
        }
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        visible: !boostFrame.active
        color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity + 0.4)
    }
}
