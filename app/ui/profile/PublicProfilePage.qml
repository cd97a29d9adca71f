import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// A user's public profile: the cover and avatar, the identity block with the
// counts and the follow row (or the own profile's buttons), the three tabs
// and the posts. Wide windows (860 and up) show the identity in a left
// column beside the posts. Every rule is PublicProfileState's.
Rectangle {
    id: page
    objectName: "public-profile-page"
    required property PublicProfileState controller
    property ProfilePages pages: null
    property PostActionServices postServices: null
    readonly property var repository: controller ? controller.repository : null
    readonly property bool wide: controller.useWide(width)
    color: Theme.background

    readonly property bool canLeave: true

    // The mutual-follow question.
    ConfirmDialog {
        id: unfollow
        objectName: "public-profile-unfollow-dialog"
        title: "取消关注并解除好友？"
        text: "双方不再互关，好友关系会解除。聊天记录保留，私聊恢复非好友每日额度。"
        cancelText: "保持好友"
        actionText: "取消关注"
        onAccepted: page.controller.answerConfirm(true)
        onClosed: Qt.callLater(() => page.controller.answerConfirm(false))
    }

    Connections {
        target: page.controller
        function onChanged() {
            if (page.controller.confirmOpen && !unfollow.opened)
                unfollow.open()
        }
    }

    PlazaLinkHost {
        id: linkHost
        repository: page.repository
        postServices: page.postServices
        shell: page.postServices ? page.postServices.shell : null
        onNoticeRequested: (text) => { if (page.pages) page.pages.notice(text) }
        onTopicRequested: (tag) => { if (page.postServices) page.postServices.openTopic(tag) }
    }

    // ---- pieces both layouts use ----

    component Cover: Item {
        id: cover
        property real pictureHeight: 148
        property real avatarSize: 94
        property real avatarLeft: 16
        implicitHeight: pictureHeight + avatarSize / 2
        Rectangle {
            objectName: "public-profile-cover"
            width: parent.width
            height: cover.pictureHeight
            clip: true
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Theme.brand }
                GradientStop { position: 1; color: Theme.tertiaryAccent }
            }
            SocialImageView {
                anchors.fill: parent
                visible: page.controller.backgroundUrl.length > 0
                source: page.controller.backgroundUrl
                repository: page.repository
                edge: 320
            }
            Rectangle {
                anchors.fill: parent
                gradient: Gradient {
                    GradientStop { position: 0.55; color: "transparent" }
                    GradientStop { position: 1; color: Theme.withAlpha(Theme.surface, 0.85) }
                }
            }
        }
        Rectangle {
            objectName: "public-profile-avatar"
            x: cover.avatarLeft
            y: cover.pictureHeight - cover.avatarSize / 2
            width: cover.avatarSize
            height: cover.avatarSize
            radius: width / 2
            color: Theme.surface
            SoftShadow { radius: parent.radius; spread: 12; drop: 4; strength: 0.10; hollow: true }
            UserAvatar {
                anchors.centerIn: parent
                size: cover.avatarSize - 6
                repository: page.repository
                name: page.controller.displayName
                userId: page.controller.profileId
                avatarUrl: page.controller.avatarUrl
            }
        }
    }

    component Identity: ColumnLayout {
        id: identity
        property bool wideLayout: false
        spacing: 8
        Text {
            objectName: "public-profile-name"
            Layout.fillWidth: true
            text: page.controller.displayName
            elide: Text.ElideRight
            font: Theme.headlineSmall.font
            color: Theme.text
        }
        Text {
            objectName: "public-profile-handle"
            Layout.fillWidth: true
            text: "@" + page.controller.handle
            elide: Text.ElideRight
            font: Theme.bodyMedium.font
            color: Theme.secondaryText
            TapHandler { onTapped: page.controller.copyHandle() }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
        Text {
            Layout.fillWidth: true
            visible: page.controller.bio.length > 0
            text: page.controller.bio
            wrapMode: Text.Wrap
            maximumLineCount: identity.wideLayout ? 6 : 4
            elide: Text.ElideRight
            font: Theme.bodyMedium.font
            lineHeight: 1.45
            color: Theme.text
        }
        RowLayout {
            visible: page.controller.joinedText.length > 0
            spacing: 6
            Icon { name: "calendar_today"; size: 15; color: Theme.secondaryText }
            Text {
                objectName: "public-profile-joined"
                text: page.controller.joinedText
                font: Theme.bodySmall.font
                color: Theme.secondaryText
            }
        }
        Rectangle {
            objectName: "public-profile-stats"
            Layout.fillWidth: true
            implicitHeight: statsRow.implicitHeight + (identity.wideLayout ? 20 : 0)
            radius: 14
            color: identity.wideLayout ? Theme.withAlpha(Theme.brand, 0.06) : "transparent"
            Row {
                id: statsRow
                anchors.verticalCenter: parent.verticalCenter
                x: identity.wideLayout ? 12 : 0
                spacing: 18
                Repeater {
                    model: [
                        { key: "following", count: page.controller.followingCountText, label: "正在关注",
                          tappable: page.controller.followingTappable },
                        { key: "followers", count: page.controller.followersCountText, label: "关注者",
                          tappable: page.controller.followersTappable }
                    ]
                    delegate: Text {
                        required property var modelData
                        objectName: "public-profile-" + modelData.key
                        textFormat: Text.StyledText
                        text: "<b>" + modelData.count + "</b> <font color='" + Theme.secondaryText + "'>"
                              + modelData.label + "</font>"
                        font: Theme.bodyMedium.font
                        color: Theme.text
                        HoverHandler {
                            enabled: modelData.tappable
                            cursorShape: Qt.PointingHandCursor
                        }
                        TapHandler {
                            enabled: modelData.tappable
                            onTapped: modelData.key === "following" ? page.controller.openFollowing()
                                                                    : page.controller.openFollowers()
                        }
                    }
                }
            }
        }
        // Own profile: share and edit (wide: write a post first).
        RowLayout {
            visible: page.controller.isSelf
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 10
            FilledButton {
                objectName: "public-profile-share"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: identity.wideLayout ? "分享主页" : "分享个人资料"
                iconName: "share"
                tone: Theme.inputFill
                contentTone: Theme.text
                onClicked: page.controller.shareProfile()
            }
            FilledButton {
                objectName: "public-profile-edit"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: identity.wideLayout ? "编辑资料" : "编辑个人资料"
                iconName: "edit"
                enabled: !page.controller.busy
                onClicked: page.controller.editProfile()
            }
        }
        // Others: follow and message.
        RowLayout {
            visible: !page.controller.isSelf
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 10
            FilledButton {
                objectName: "public-profile-follow"
                visible: page.controller.showFollow
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                implicitHeight: 44
                text: page.controller.followLabel
                iconName: page.controller.following ? "person_remove" : "person_add"
                loading: page.controller.busy
                enabled: !page.controller.busy
                onClicked: page.controller.toggleFollow()
            }
            FilledButton {
                objectName: "public-profile-message"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                implicitHeight: 44
                text: "私信"
                iconName: "chat_bubble_outline"
                tone: Theme.inputFill
                contentTone: Theme.text
                enabled: !page.controller.busy && page.controller.canMessage
                onClicked: page.controller.message()
            }
        }
    }

    component Tabs: Row {
        id: tabs
        property bool pinned: false
        height: 46
        Repeater {
            model: ["帖子", "转帖", "媒体"]
            delegate: Item {
                required property string modelData
                required property int index
                objectName: (tabs.pinned ? "profile-tab-pinned-" : "profile-tab-") + index
                width: tabs.width / 3
                height: tabs.height
                readonly property bool selected: page.controller.tab === index
                Text {
                    anchors.centerIn: parent
                    text: modelData
                    font: parent.selected ? Theme.segmentLabelSelected.font : Theme.segmentLabel.font
                    color: parent.selected ? Theme.text : Theme.secondaryText
                }
                Rectangle {
                    anchors.bottom: parent.bottom
                    anchors.horizontalCenter: parent.horizontalCenter
                    height: 3
                    radius: 1.5
                    width: parent.selected ? 56 : 0
                    color: Theme.brand
                    Behavior on width { NumberAnimation { duration: Theme.motion(200); easing.type: Easing.OutCubic } }
                }
                HoverHandler { cursorShape: Qt.PointingHandCursor }
                TapHandler { onTapped: page.controller.tab = index }
            }
        }
    }

    component Notices: ColumnLayout {
        spacing: 10
        Rectangle {
            visible: page.controller.actionNotice.length > 0
            Layout.fillWidth: true
            implicitHeight: actionText.implicitHeight + 20
            radius: 12
            color: Theme.withAlpha(Theme.error, 0.10)
            Text {
                id: actionText
                objectName: "public-profile-action-error"
                anchors.fill: parent
                anchors.margins: 10
                text: page.controller.actionNotice
                wrapMode: Text.Wrap
                font: Theme.bodyMedium.font
                color: Theme.error
            }
        }
        BusySpinner {
            visible: page.controller.postsLoading
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 28
            Layout.preferredHeight: 28
        }
        Rectangle {
            objectName: "public-profile-posts-error"
            visible: !page.controller.postsLoading && page.controller.postsError.length > 0
            Layout.fillWidth: true
            implicitHeight: 56
            radius: 12
            color: Theme.withAlpha(Theme.error, 0.08)
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 6
                Text {
                    Layout.fillWidth: true
                    text: page.controller.postsError
                    wrapMode: Text.Wrap
                    font: Theme.bodyMedium.font
                    color: Theme.error
                }
                TextButton {
                    objectName: "public-profile-posts-retry"
                    text: "重新加载动态"
                    iconName: "refresh"
                    enabled: !page.controller.loadingMore
                    onClicked: page.controller.retryPosts()
                }
            }
        }
        Rectangle {
            visible: page.controller.emptyText.length > 0
            Layout.fillWidth: true
            implicitHeight: 120
            radius: 16
            color: Theme.withAlpha(Theme.brand, 0.04)
            Column {
                anchors.centerIn: parent
                spacing: 8
                Icon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "article"
                    size: 28
                    color: Theme.secondaryText
                }
                Text {
                    objectName: "public-profile-empty"
                    text: page.controller.emptyText
                    font: Theme.bodyMedium.font
                    color: Theme.secondaryText
                }
            }
        }
    }

    component PostRow: Item {
        id: postRow
        required property string postId
        required property int serial
        objectName: "profile-post-" + postId
        implicitHeight: card.implicitHeight + 10
        FeedPostCard {
            id: card
            width: parent.width
            radius: 18
            services: page.postServices
            repository: page.repository
            links: linkHost
            Component.onCompleted: page.controller.bindCard(card.controller, postRow.postId)
        }
        onSerialChanged: page.controller.bindCard(card.controller, postRow.postId)
    }

    component MoreButton: Item {
        implicitHeight: page.controller.hasMore ? 56 : 24
        TextButton {
            objectName: "public-profile-more"
            anchors.centerIn: parent
            visible: page.controller.hasMore
            text: page.controller.loadingMore ? "加载中…" : "加载更多"
            iconName: page.controller.loadingMore ? "" : "expand_more"
            enabled: !page.controller.loadingMore
            onClicked: page.controller.more()
        }
    }

    // ---- the states without a profile ----

    PageHeader {
        id: plainBar
        visible: !page.controller.hasProfile
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 4
        title: ""
        onBack: page.controller.leave()
    }
    BusySpinner {
        anchors.centerIn: parent
        visible: page.controller.loading
        width: 32
        height: 32
    }
    ErrorState {
        anchors.fill: parent
        anchors.topMargin: plainBar.height
        visible: !page.controller.loading && page.controller.pageError.length > 0
        text: page.controller.pageError
        textObjectName: "public-profile-error"
        retryObjectName: "public-profile-retry"
        onRetry: page.controller.reload()
    }

    ProfileUserActionsLayer {
        z: 30
        actions: page.controller.userActions
    }

    // ---- compact ----

    Loader {
        anchors.fill: parent
        active: page.controller.hasProfile && !page.wide
        sourceComponent: compactLayout
    }
    Loader {
        anchors.fill: parent
        active: page.wide
        sourceComponent: wideLayout
    }

    Component {
        id: compactLayout
    Item {
        ListView {
            id: compactList
            objectName: "public-profile-list"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(parent.width, 760)
            height: parent.height
            clip: true
            cacheBuffer: 420
            spacing: 0
            boundsBehavior: Flickable.DragAndOvershootBounds
            ScrollBar.vertical: ScrollBar {}
            model: page.controller.posts
            onContentYChanged: page.controller.setScrollOffset(contentY - originY)
            header: Column {
                width: compactList.width
                spacing: 14
                Cover { width: parent.width }
                Identity {
                    x: 16
                    width: parent.width - 32
                }
                Tabs {
                    width: parent.width
                }
                Notices {
                    x: 12
                    width: parent.width - 24
                }
                Item { width: 1; height: 2 }
            }
            delegate: PostRow {
                x: 12
                width: compactList.width - 24
            }
            footer: MoreButton { width: compactList.width; height: implicitHeight + 96 }
        }

        // The top bar over the cover.
        Rectangle {
            id: topBar
            width: parent.width
            height: 58
            color: page.controller.scrolled ? Theme.withAlpha(Theme.surface, 0.94) : "transparent"
            Behavior on color { ColorAnimation { duration: Theme.motion(190) } }
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                spacing: 8
                RoundButton {
                    objectName: "public-profile-back"
                    iconName: "arrow_back"
                    tooltip: "返回"
                    onClicked: page.controller.leave()
                }
                Column {
                    Layout.fillWidth: true
                    opacity: page.controller.scrolled ? 1 : 0
                    Behavior on opacity { NumberAnimation { duration: Theme.motion(180) } }
                    Text {
                        width: parent.width
                        text: page.controller.displayName
                        elide: Text.ElideRight
                        font: Theme.titleMedium.font
                        color: Theme.text
                    }
                    Text {
                        text: page.controller.postCountText
                        font: Theme.bodySmall.font
                        color: Theme.secondaryText
                    }
                }
                RoundButton {
                    objectName: page.controller.isSelf ? "public-profile-refresh" : "public-profile-more-actions"
                    iconName: page.controller.isSelf ? "refresh" : "more_horiz"
                    tooltip: page.controller.isSelf ? "刷新主页" : "更多"
                    enabled: !page.controller.busy
                    onClicked: page.controller.isSelf ? page.controller.reload() : page.controller.openActions()
                }
            }
        }
    }

    }

    component RoundButton: IconButton {
        tone: page.controller.scrolled ? Theme.text : "white"
        Rectangle {
            z: -1
            anchors.centerIn: parent
            width: 40
            height: 40
            radius: 20
            color: page.controller.scrolled ? "transparent" : Qt.rgba(0, 0, 0, 0.34)
        }
    }

    // ---- wide ----

    Component {
        id: wideLayout
    Item {
        Rectangle {
            id: wideBar
            width: parent.width
            height: 60
            color: Theme.surface
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
            }
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 12
                spacing: 8
                IconButton {
                    objectName: "public-profile-wide-back"
                    iconName: "arrow_back"
                    tone: Theme.text
                    tooltip: "返回"
                    onClicked: page.controller.leave()
                }
                Column {
                    Layout.fillWidth: true
                    Text {
                        width: parent.width
                        text: page.controller.displayName
                        elide: Text.ElideRight
                        font: Theme.titleMedium.font
                        color: Theme.text
                    }
                    Text {
                        text: page.controller.postCountText
                        font: Theme.bodySmall.font
                        color: Theme.secondaryText
                    }
                }
                IconButton {
                    objectName: page.controller.isSelf ? "public-profile-refresh" : "public-profile-more-actions"
                    iconName: page.controller.isSelf ? "refresh" : "more_horiz"
                    tone: Theme.text
                    tooltip: page.controller.isSelf ? "刷新主页" : "更多"
                    enabled: !page.controller.busy
                    onClicked: page.controller.isSelf ? page.controller.reload() : page.controller.openActions()
                }
            }
        }
        RowLayout {
            anchors.top: wideBar.bottom
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.topMargin: 18
            anchors.bottomMargin: 18
            width: Math.min(parent.width - 40, 1120)
            spacing: 20
            Rectangle {
                Layout.preferredWidth: 332
                Layout.fillHeight: true
                radius: 22
                color: Theme.surface
                border.width: 0.75
                border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
                clip: true
                Flickable {
                    anchors.fill: parent
                    contentHeight: leftColumn.implicitHeight + 24
                    boundsBehavior: Flickable.StopAtBounds
                    Column {
                        id: leftColumn
                        width: parent.width
                        spacing: 14
                        Cover {
                            width: parent.width
                            pictureHeight: 118
                            avatarSize: 82
                            avatarLeft: 18
                        }
                        Identity {
                            x: 18
                            width: parent.width - 36
                            wideLayout: true
                        }
                    }
                }
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.fillHeight: true
                radius: 22
                color: Theme.surface
                border.width: 0.75
                border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
                clip: true
                Tabs {
                    id: wideTabs
                    pinned: true
                    width: parent.width
                }
                Rectangle {
                    anchors.top: wideTabs.bottom
                    width: parent.width
                    height: 1
                    color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
                }
                ListView {
                    id: wideList
                    objectName: "public-profile-wide-list"
                    anchors.top: wideTabs.bottom
                    anchors.topMargin: 1
                    anchors.bottom: parent.bottom
                    width: parent.width
                    clip: true
                    cacheBuffer: 420
                    ScrollBar.vertical: ScrollBar {}
                    model: !page.controller.postsLoading && page.controller.postsError.length === 0
                           ? page.controller.posts : null
                    header: Notices {
                        x: 12
                        width: wideList.width - 24
                        height: implicitHeight + 12
                    }
                    delegate: PostRow {
                        x: 12
                        width: wideList.width - 24
                    }
                    footer: MoreButton { width: wideList.width }
                }
            }
        }
    }
    }
}
