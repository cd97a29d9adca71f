import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "动态": one post with its counters, its action row and its comment tree,
// the reply bar and the comment box. In a wide window the body sits on a
// card; the rules are the controller's.
Rectangle {
    id: root
    objectName: "post-detail-page"
    // The navigator hands the page its controller.
    required property PostDetailState controller
    readonly property PostDetailState page: controller
    readonly property bool wide: width >= 820
    // The offset this post was left at comes back once the list is long
    // enough for it (or the user scrolls first); only then is it kept anew.
    property bool offsetRestored: root.page.savedOffset <= 0
    // A release past the top started the running load.
    property bool pulledRefresh: false

    function restoreOffset() {
        if (root.offsetRestored || root.page.loading)
            return
        if (scroller.contentHeight - scroller.height >= root.page.savedOffset) {
            scroller.contentY = root.page.savedOffset
            root.offsetRestored = true
        }
    }

    // The comments header at 0.05 of the viewport.
    function showComments() {
        const end = Math.max(0, scroller.contentHeight - scroller.height)
        const target = Math.max(0, Math.min(end, commentsHeader.y - scroller.height * 0.05))
        root.offsetRestored = true
        toComments.stop()
        toComments.to = target
        toComments.start()
    }

    Connections {
        target: root.page
        function onChanged() {
            if (!root.page.loading)
                root.pulledRefresh = false
            Qt.callLater(root.restoreOffset)
        }
        function onCommentsWanted() { Qt.callLater(root.showComments) }
        function onSeenCheckWanted() { seenCheck.restart() }
    }
    Component.onCompleted: Qt.callLater(root.restoreOffset)
    color: wide ? Theme.background : Theme.surface

    RowLayout {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 4
        anchors.rightMargin: 12
        spacing: 4
        PageHeader {
            Layout.fillWidth: true
            title: "动态"
            onBack: root.page.closed(false)
        }
        IconButton {
            id: menuButton
            objectName: "post-detail-menu"
            iconName: "more_horiz"
            tooltip: "动态选项"
            enabled: root.page.menuEnabled
            onClicked: {
                const at = menuButton.mapToItem(null, menuButton.width / 2, menuButton.height)
                root.page.showPostMenu(Qt.point(at.x, at.y))
            }
        }
    }
    Rectangle {
        id: hairline
        anchors.top: header.bottom
        width: parent.width
        height: root.wide ? 0.6 : 0
        color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
    }

    // The post is gone or may not be seen.
    ColumnLayout {
        objectName: "post-unavailable"
        visible: root.page.unavailable
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 360)
        spacing: 14
        Icon { Layout.alignment: Qt.AlignHCenter; name: "article"; size: 44; color: Theme.secondaryText }
        Text {
            objectName: "post-error"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: root.page.unavailableText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium.font
            color: Theme.secondaryText
        }
        FilledButton {
            objectName: "post-reload"
            Layout.alignment: Qt.AlignHCenter
            implicitHeight: 40
            text: "重新加载"
            enabled: !root.page.loading
            onClicked: root.page.reload()
        }
    }

    Rectangle {
        id: frame
        visible: !root.page.unavailable
        anchors.top: hairline.bottom
        anchors.bottom: parent.bottom
        anchors.topMargin: root.wide ? 14 : 0
        anchors.bottomMargin: root.wide ? 14 : 0
        width: Math.min(root.wide ? 760 : 680, parent.width - (root.wide ? 32 : 0))
        anchors.horizontalCenter: parent.horizontalCenter
        radius: root.wide ? 20 : 0
        color: Theme.surface
        border.width: root.wide ? 1 : 0
        border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
        clip: true

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: root.wide ? 1 : 0
            // Clipping is square: the comment box ends above the rounded
            // bottom corners so that they stay round.
            anchors.bottomMargin: root.wide ? 14 : 0
            spacing: 0

            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 2
                LinearProgress { anchors.fill: parent; visible: root.page.loading }
            }

            Flickable {
                id: scroller
                objectName: "post-detail-list"
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentHeight: body.implicitHeight
                clip: true
                boundsBehavior: Flickable.DragOverBounds
                ScrollBar.vertical: ScrollBar {}
                onContentYChanged: {
                    seenCheck.restart()
                    if (root.offsetRestored)
                        root.page.keepOffset(contentY)
                }
                onHeightChanged: seenCheck.restart()
                onContentHeightChanged: {
                    seenCheck.restart()
                    root.restoreOffset()
                }
                onMovementStarted: root.offsetRestored = true
                onDragEnded: {
                    if (contentY < -refreshMark.threshold && !root.page.loading) {
                        root.pulledRefresh = true
                        root.page.reload()
                    }
                }

                NumberAnimation {
                    id: toComments
                    target: scroller
                    property: "contentY"
                    duration: Theme.motion(220)
                    easing.type: Easing.OutCubic
                }

                // After layout: paging near the end, and the rows seen.
                Timer {
                    id: seenCheck
                    interval: 0
                    onTriggered: {
                        root.page.scrolled(scroller.contentHeight - scroller.contentY - scroller.height)
                        const rows = []
                        for (let i = 0; i < commentRepeater.count; ++i) {
                            const row = commentRepeater.itemAt(i)
                            if (row && row.commentKey.length > 0)
                                rows.push({ id: row.commentKey, top: row.y + commentColumn.y, height: row.height })
                        }
                        root.page.rowsInView(rows, scroller.contentY, scroller.height)
                    }
                }

                ColumnLayout {
                    id: body
                    width: scroller.width
                    spacing: 0

                    PostDetailContent {
                        Layout.fillWidth: true
                        page: root.page
                        links: linkHost
                    }

                    // The action row.
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.leftMargin: 8
                        Layout.rightMargin: 8
                        Layout.topMargin: 6
                        spacing: 0
                        PostActionButton {
                            objectName: "post-detail-comment"
                            Layout.fillWidth: true
                            iconName: "chat_bubble_outline"
                            label: "评论"
                            count: root.page.commentsCountText
                            onTapped: root.page.focusComment()
                        }
                        PostActionButton {
                            objectName: "post-detail-reshare"
                            visible: root.page.showReshare
                            Layout.fillWidth: true
                            iconName: "repeat"
                            label: "转帖"
                            count: root.page.reshareCountText
                            tone: root.page.reposted ? Theme.secondaryAccent : Theme.secondaryText
                            enabled: root.page.canReshare
                            onTapped: root.page.reshare()
                        }
                        PostActionButton {
                            objectName: "post-like"
                            Layout.fillWidth: true
                            pop: true
                            iconName: root.page.liked ? "favorite" : "favorite_border"
                            label: "点赞"
                            count: root.page.likesCountText
                            tone: root.page.liked ? Theme.error : Theme.secondaryText
                            enabled: root.page.canLike
                            onTapped: root.page.like()
                        }
                        PostActionButton {
                            objectName: "bookmark-post"
                            Layout.fillWidth: true
                            pop: true
                            iconName: root.page.bookmarked ? "bookmark" : "bookmark_border"
                            label: "收藏"
                            tone: root.page.bookmarked ? Theme.brand : Theme.secondaryText
                            enabled: root.page.canBookmark
                            onTapped: root.page.toggleBookmark()
                        }
                        PostActionButton {
                            objectName: "post-detail-share"
                            visible: root.page.showShare
                            Layout.fillWidth: true
                            iconName: "share"
                            label: "分享"
                            onTapped: root.page.share()
                        }
                    }

                    PostDetailStatus {
                        objectName: "post-error"
                        Layout.fillWidth: true
                        message: root.page.postError
                        retryVisible: !root.page.loading
                        onRetry: root.page.reload()
                    }
                    PostDetailStatus {
                        objectName: "post-action-error"
                        Layout.fillWidth: true
                        message: root.page.actionError
                        retryVisible: false
                    }

                    Rectangle {
                        Layout.fillWidth: true
                        Layout.topMargin: 8
                        Layout.preferredHeight: 1
                        color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
                    }

                    // The comments header.
                    RowLayout {
                        id: commentsHeader
                        objectName: "post-comments-header"
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 8
                        Layout.topMargin: 10
                        Layout.bottomMargin: 4
                        spacing: 6
                        Text { text: "评论"; font.pixelSize: Theme.titleSmall.font.pixelSize; font.bold: true; color: Theme.text }
                        Text { text: root.page.commentsHeaderCount; font: Theme.bodySmall.font; color: Theme.secondaryText }
                        Item { Layout.fillWidth: true }
                        TextButton {
                            objectName: "post-comment-sort"
                            iconName: "swap_vert"
                            text: root.page.orderLabel
                            tone: Theme.secondaryText
                            onClicked: root.page.toggleCommentSort()
                            HintToolTip { text: "切换评论排序"; visible: parent.hovered }
                        }
                    }

                    // Placeholders while the first page loads.
                    Repeater {
                        model: root.page.commentsMode === "placeholders" ? 2 : 0
                        delegate: RowLayout {
                            Accessible.name: "正在加载评论"
                            Layout.fillWidth: true
                            Layout.margins: 16
                            spacing: 12
                            Rectangle { Layout.preferredWidth: 36; Layout.preferredHeight: 36; radius: 18; color: Theme.withAlpha(Theme.hairline, 0.35) }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 8
                                Repeater {
                                    model: [0.35, 0.9, 0.6]
                                    Rectangle { Layout.preferredWidth: 260 * modelData; Layout.preferredHeight: 10; radius: 5; color: Theme.withAlpha(Theme.hairline, 0.35) }
                                }
                            }
                        }
                    }

                    // The empty state.
                    ColumnLayout {
                        objectName: "post-comments-empty"
                        visible: root.page.commentsMode === "empty"
                        Layout.preferredWidth: body.width
                        Layout.topMargin: 24
                        Layout.bottomMargin: 16
                        spacing: 6
                        Icon { Layout.alignment: Qt.AlignHCenter; name: "chat_bubble_outline"; size: 36; color: Theme.secondaryText }
                        Text { Layout.alignment: Qt.AlignHCenter; text: "来聊聊你的想法"; font: Theme.titleSmall.font; color: Theme.text }
                        Text { Layout.alignment: Qt.AlignHCenter; text: "还没有评论，你可以发表第一条"; font: Theme.bodySmall.font; color: Theme.secondaryText }
                        TextButton { objectName: "post-comment-write"; Layout.alignment: Qt.AlignHCenter; text: "写评论"; onClicked: root.page.focusComment() }
                    }

                    // The comment tree.
                    ColumnLayout {
                        id: commentColumn
                        objectName: "post-comments"
                        // For the test driver's rows.
                        readonly property var model: root.page.comments
                        visible: root.page.commentsMode === "list"
                        Layout.fillWidth: true
                        spacing: 0
                        Repeater {
                            id: commentRepeater
                            model: root.page.comments
                            delegate: PostCommentRow {
                                Layout.fillWidth: true
                                page: root.page
                                links: linkHost
                            }
                        }
                    }

                    PostDetailStatus {
                        objectName: "post-comments-error"
                        Layout.fillWidth: true
                        message: root.page.commentsError
                        retryVisible: !root.page.loading
                        onRetry: root.page.reload()
                    }
                    PostDetailStatus {
                        objectName: "post-comments-more-error"
                        Layout.fillWidth: true
                        message: root.page.moreError
                        retryVisible: !root.page.loading && !root.page.loadingMore && !root.page.busy
                        onRetry: root.page.more()
                    }
                    BusySpinner {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.preferredWidth: 20
                        Layout.preferredHeight: 20
                        visible: root.page.hasMore && root.page.loadingMore
                    }
                    Item { Layout.fillWidth: true; Layout.preferredHeight: 16 }
                }
            }

            // The reply bar.
            RowLayout {
                objectName: "post-reply-bar"
                visible: root.page.replying
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 8
                spacing: 8
                Icon { name: "reply"; size: 18; color: Theme.brand }
                Text {
                    Layout.fillWidth: true
                    text: root.page.replyBarText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: Theme.bodySmall.font
                    color: Theme.secondaryText
                }
                IconButton { objectName: "post-reply-cancel"; iconName: "close"; tooltip: "取消回复"; onClicked: root.page.cancelReply() }
            }
            ChatComposer {
                Layout.fillWidth: true
                composer: root.page.composer
                stickers: root.page.stickers
                inputObjectName: "post-comment-input"
                sendObjectName: "post-comment-send"
            }
        }

        PullRefreshIndicator {
            id: refreshMark
            objectName: "post-detail-refresh"
            z: 3
            anchors.horizontalCenter: parent.horizontalCenter
            pull: Math.max(0, -scroller.contentY)
            refreshing: root.pulledRefresh && root.page.loading
            y: refreshing ? 14 : Math.min(pull, threshold * 1.25) - height
        }
    }

    PlazaLinkHost {
        id: linkHost
        repository: root.page.content.repository
        postServices: root.page.services
        shell: root.page.services ? root.page.services.shell : null
        onNoticeRequested: (text) => root.page.showNotice(text)
        onTopicRequested: (tag) => root.page.openTopic(tag)
    }

    ConfirmDialog {
        id: deleteDialog
        objectName: "post-comment-delete-dialog"
        readonly property bool asked: root.page.confirmingDelete
        onAskedChanged: if (asked) open()
        title: "删除这条评论？"
        text: "删除后将不再公开显示此评论。"
        actionText: "确认删除"
        actionTone: Theme.error
        onAccepted: root.page.answerDelete(true)
        // Dismissing counts as no; an accept arrives right after its close.
        onClosed: Qt.callLater(() => { if (root.page.confirmingDelete) root.page.answerDelete(false) })
    }
}
