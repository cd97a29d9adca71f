import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The plaza section: the header with the mode switch (and the search field),
// then the feed with its filter bar or the group directory; in wide windows
// a side column beside the feed, in compact ones a floating publish button.
// Every rule is PlazaPanelState's.
Item {
    id: plaza
    objectName: "section-panel-2"
    required property AppShellState shell
    // The space the compact layout's floating capsule covers at the bottom.
    property real bottomInset: 0
    readonly property bool wide: width >= 880
    readonly property PlazaPanelState controller: plazaState
    readonly property bool feedMode: plazaState.mode === 0
    readonly property real rowWidth: Math.min(wide ? 1120 : 720, width - (wide ? 40 : 0))
    readonly property real sideWidth: wide && feedMode ? (width >= 1160 ? 296 : 264) : 0

    PlazaPanelState {
        id: plazaState
        shell: plaza.shell
        compact: !plaza.wide
        onJumpRequested: (offset) => {
            list.contentY = Math.max(0, Math.min(offset, Math.max(0, list.contentHeight - list.height))) + list.originY
        }
        onSearchFieldTextRequested: (text) => {
            if (searchField.text !== text)
                searchField.text = text
        }
        onFocusReleaseRequested: {
            if (Window.activeFocusItem)
                Window.activeFocusItem.focus = false
        }
    }
    Component.onDestruction: plazaState.release()

    Item {
        id: row
        width: plaza.rowWidth
        height: parent.height
        anchors.horizontalCenter: parent.horizontalCenter

        Rectangle {
            id: sheet
            objectName: "plaza-sheet"
            x: 0
            y: plaza.wide ? 12 : 0
            width: row.width - (plaza.sideWidth > 0 ? plaza.sideWidth + 20 : 0)
            height: row.height - y
            color: Theme.surface
            radius: plaza.wide ? 24 : 0
            clip: true
            // Only the top corners are curved.
            Rectangle {
                visible: plaza.wide
                anchors.bottom: parent.bottom
                width: parent.width
                height: parent.radius
                color: parent.color
            }

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                // The header, folded away while the compact feed scrolls down.
                Item {
                    id: headerBox
                    objectName: "plaza-header"
                    Layout.fillWidth: true
                    readonly property bool hidden: !plaza.wide && plazaState.chromeHidden
                    Layout.preferredHeight: hidden ? 0 : headerColumn.implicitHeight
                    clip: true
                    Behavior on Layout.preferredHeight { NumberAnimation { duration: Theme.motion(240); easing: Theme.glide } }

                    ColumnLayout {
                        id: headerColumn
                        width: parent.width
                        spacing: 0
                        RowLayout {
                            Layout.fillWidth: true
                            Layout.topMargin: 14
                            Layout.leftMargin: 16
                            Layout.rightMargin: 12
                            Layout.bottomMargin: 8
                            spacing: 8
                            PlazaModeSelector {
                                objectName: "plaza-mode-selector"
                                Layout.preferredWidth: plaza.wide ? 236 : -1
                                Layout.fillWidth: !plaza.wide
                                // The coin hub's rewards and campaigns live in the middle mode.
                                allThree: true
                                currentMode: plazaState.mode
                                onChosen: (mode) => plazaState.selectMode(mode)
                            }
                            Item { Layout.fillWidth: plaza.wide; visible: plaza.wide }
                            IconButton {
                                objectName: "plaza-open-search"
                                visible: plaza.feedMode && !plaza.wide
                                iconName: "search"
                                tooltip: "搜索"
                                onClicked: {
                                    plazaState.openSearch()
                                    searchField.forceActiveFocus()
                                }
                            }
                            IconButton {
                                objectName: "plaza-refresh"
                                visible: plaza.feedMode && plaza.wide
                                iconName: "refresh"
                                tooltip: "刷新动态"
                                onClicked: plazaState.refreshVisible()
                            }
                        }
                        FilledTextField {
                            id: searchField
                            objectName: "plaza-search"
                            visible: plazaState.searchVisible
                            Layout.fillWidth: true
                            Layout.leftMargin: 16
                            Layout.rightMargin: 16
                            Layout.bottomMargin: 8
                            implicitHeight: 44
                            leadingIcon: "search"
                            placeholderText: plazaState.searchHint
                            maximumLength: 100
                            rightPadding: 44
                            inputMethodHints: Qt.ImhNoPredictiveText
                            onTextEdited: plazaState.changeSearch(text)
                            onAccepted: plazaState.submitSearch(text)
                            IconButton {
                                objectName: "plaza-search-clear"
                                anchors.right: parent.right
                                anchors.rightMargin: 4
                                anchors.verticalCenter: parent.verticalCenter
                                implicitWidth: 34
                                implicitHeight: 34
                                visible: plazaState.searchText.length > 0
                                iconName: "close"
                                tooltip: "清除搜索"
                                onClicked: plazaState.clearSearch()
                            }
                        }
                    }
                }

                FeedFilterBar {
                    objectName: "plaza-filter-bar"
                    visible: plaza.feedMode
                    Layout.fillWidth: true
                    panel: plazaState
                }

                Item {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 2
                    visible: plaza.feedMode
                    LinearProgress {
                        anchors.fill: parent
                        visible: plazaState.showProgressStrip
                    }
                }

                Item {
                    Layout.fillWidth: true
                    Layout.fillHeight: true

                    ListView {
                        id: list
                        objectName: "plaza-feed-" + plazaState.filter
                        anchors.fill: parent
                        visible: plaza.feedMode
                        clip: true
                        model: plazaState.feed
                        cacheBuffer: 480
                        boundsBehavior: Flickable.DragOverBounds
                        ScrollBar.vertical: ScrollBar {}
                        // The offset from the top as the user left it: a header that grows
                        // (a new queued publication) stays in view at the top.
                        property real restOffset: 0
                        onContentYChanged: {
                            restOffset = contentY - originY
                            plazaState.scrolled(contentY - originY, Math.max(0, contentHeight - height))
                        }
                        onContentHeightChanged: plazaState.scrolled(contentY - originY, Math.max(0, contentHeight - height))
                        // Pull-to-refresh: a drag past the top by more than 64.
                        onDragEnded: {
                            if (contentY - originY < -64)
                                plazaState.refreshVisible()
                        }
                        onMovementStarted: {
                            if (Window.activeFocusItem === searchField)
                                searchField.focus = false
                        }

                        header: Column {
                            width: list.width
                            onHeightChanged: {
                                if (list.restOffset < 1)
                                    Qt.callLater(() => { list.contentY = list.originY })
                            }
                            PendingPostPublications {
                                width: parent.width
                                visible: plazaState.hasQueue && implicitHeight > 0
                                height: implicitHeight
                                repository: plazaState.hasQueue ? plazaState.feed.repository : null
                                onComposerRequested: plazaState.publish()
                                onPublished: (text) => { if (plazaState.notices) plazaState.notices.show(text) }
                            }
                            Item {
                                objectName: "plaza-banner-slot"
                                width: parent.width
                                visible: plazaState.bannerShown
                                height: visible ? banner.implicitHeight : 0
                                AdvertisingBanner {
                                    id: banner
                                    width: parent.width
                                    placement: "feed"
                                    repository: plazaState.feed.repository
                                    notices: plazaState.notices
                                }
                            }
                            Item {
                                width: parent.width
                                height: 220
                                visible: plazaState.showSpinner
                                BusySpinner {
                                    anchors.centerIn: parent
                                    implicitWidth: 28
                                    implicitHeight: 28
                                    running: parent.visible
                                }
                            }
                            FeedEmptyState {
                                width: parent.width
                                height: visible ? 320 : 0
                                panel: plazaState
                                onFindPeople: plaza.shell.selectSection(0)
                            }
                        }

                        delegate: Item {
                            id: entry
                            required property string postId
                            required property string cardKey
                            required property string interactionId
                            required property bool liked
                            objectName: cardKey
                            width: ListView.view.width
                            height: card.implicitHeight
                            layer.enabled: false
                            FeedPostCard {
                                id: card
                                width: parent.width
                                services: plazaState.feed.services
                                repository: plazaState.feed.repository
                                publicWebOrigin: plazaState.feed.publicWebOrigin
                                links: linkHost
                                postId: entry.postId
                                likedArgument: entry.liked
                                onTopicActivated: (topic) => plazaState.searchTopic(topic)
                            }
                            FeedImpressionState {
                                item: card
                                enabled: plaza.feedMode && plaza.visible
                                services: plazaState.feed.services
                                postId: entry.interactionId
                                impressionKey: plazaState.passKey.length > 0 ? plazaState.impressionIdFor(entry.interactionId) : ""
                            }
                            Rectangle {
                                anchors.bottom: parent.bottom
                                anchors.left: parent.left
                                anchors.right: parent.right
                                anchors.leftMargin: 16
                                anchors.rightMargin: 16
                                height: 1
                                color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
                            }
                        }

                        footer: Item {
                            width: list.width
                            height: footerColumn.implicitHeight + plaza.bottomInset + 32
                            Column {
                                id: footerColumn
                                anchors.horizontalCenter: parent.horizontalCenter
                                y: 12
                                spacing: 4
                                TransientNotice {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    visible: plazaState.footerKind === "error"
                                    message: plazaState.errorText
                                }
                                TextButton {
                                    objectName: "plaza-feed-retry"
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    visible: plazaState.footerKind === "error"
                                    text: plazaState.retryLabel
                                    iconName: "refresh"
                                    onClicked: plazaState.retry()
                                }
                                TextButton {
                                    objectName: "plaza-feed-more"
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    visible: plazaState.footerKind === "more"
                                    text: "加载更多"
                                    onClicked: plazaState.loadMore()
                                }
                                Text {
                                    objectName: "plaza-feed-done"
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    visible: plazaState.footerKind === "done"
                                    text: plazaState.doneText
                                    font: Theme.bodySmall.font
                                    color: Theme.secondaryText
                                }
                            }
                        }
                    }

                    Loader {
                        objectName: "plaza-ecosystem"
                        anchors.fill: parent
                        active: plazaState.mode === 1
                        sourceComponent: CoinHub {
                            hub: CoinHubState { shell: plaza.shell }
                            bottomInset: plaza.bottomInset
                        }
                    }

                    Loader {
                        objectName: "plaza-groups"
                        anchors.fill: parent
                        active: plazaState.mode === 2 && plazaState.directory !== null
                        sourceComponent: GroupDiscoveryView {
                            controller: plazaState.directory
                        }
                    }
                }
            }
        }

        Flickable {
            objectName: "plaza-side"
            visible: plaza.sideWidth > 0
            x: sheet.width + 20
            y: 12
            width: plaza.sideWidth
            height: row.height - y
            contentHeight: (side.item ? side.item.implicitHeight : 0) + 24
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            Loader {
                id: side
                active: plaza.sideWidth > 0
                width: parent.width
                sourceComponent: PlazaDesktopActions {
                    width: side.width
                    panel: plazaState
                    repository: plazaState.feed.repository
                    bookmarksAvailable: plazaState.feed.services !== null
                    onBookmarks: plazaState.feed.services.openBookmarks()
                    onProfile: if (plaza.shell && plaza.shell.profiles) plaza.shell.profiles.openOwnProfile()
                    onSearch: {
                        plazaState.openSearch()
                        searchField.forceActiveFocus()
                    }
                }
            }
        }
    }

    // The compact publish button, lower while the header is hidden.
    RoundButton {
        id: compose
        objectName: "plaza-compose"
        visible: !plaza.wide && plaza.feedMode
        width: 56
        height: 56
        x: plaza.width - width - 16 - Math.max(0, (plaza.width - 720) / 2)
        y: plaza.height - height - (plazaState.chromeHidden ? 18 : plaza.bottomInset + 16)
        Behavior on y { NumberAnimation { duration: Theme.motion(220); easing: Theme.glide } }
        hoverEnabled: true
        ToolTip.visible: hovered
        ToolTip.text: "发布动态"
        Accessible.name: "发布动态"
        onClicked: plazaState.publish()
        background: Rectangle {
            radius: 28
            color: compose.down ? Qt.darker(Theme.brand, 1.1) : Theme.brand
            SoftShadow { radius: 28; spread: 8; drop: 4; strength: Theme.menuShadowOpacity; hollow: true }
        }
        contentItem: Icon { name: "edit"; size: 24; color: Theme.onBrand }
    }

    PlazaLinkHost {
        id: linkHost
        repository: plazaState.feed.repository
        shell: plaza.shell
        sharePages: plaza.shell ? plaza.shell.sharePages : null
        onNoticeRequested: (text) => plaza.shell.notice(text)
        onTopicRequested: (tag) => { if (plazaState.feed.services) plazaState.feed.services.openTopic(tag) }
    }

    Loader {
        anchors.fill: parent
        active: plazaState.feed.windowSteps !== null
        sourceComponent: PostDialogs {
            steps: plazaState.feed.windowSteps
        }
    }
}
