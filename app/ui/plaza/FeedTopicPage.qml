import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The posts of one topic: the plaza feed searched for the tag, with its
// filter tabs, paging as the list nears its end.
Rectangle {
    id: root
    objectName: "feed-topic-page"
    // The navigator hands the page its controller.
    required property FeedTopicState controller
    readonly property FeedTopicState page: controller
    color: Theme.background

    // The title stands in the middle of the page; the refresh button sits over the header's right end.
    PageHeader {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 4
        title: root.page.title
        centered: true
        onBack: root.page.leave()
    }
    IconButton {
        objectName: "topic-refresh"
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: header.verticalCenter
        iconName: "refresh"
        tooltip: "刷新主题"
        enabled: !root.page.loading
        onClicked: root.page.reload()
    }

    RowLayout {
        id: filters
        objectName: "topic-filters"
        visible: root.page.showFilters
        anchors.top: header.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(680, parent.width - 32)
        height: visible ? 44 : 0
        spacing: 0
        Repeater {
            model: [{ value: "recommended", label: "推荐" }, { value: "following", label: "关注" }, { value: "all", label: "最新" }]
            delegate: FeedFilterTab {
                required property var modelData
                Layout.fillWidth: true
                Layout.fillHeight: true
                objectName: "topic-filter-" + modelData.value
                label: modelData.label
                selected: root.page.filter === modelData.value
                onTapped: root.page.selectFilter(modelData.value)
            }
        }
    }
    Item {
        id: strip
        anchors.top: filters.bottom
        width: parent.width
        height: 2
        LinearProgress { anchors.fill: parent; visible: root.page.loading && list.count > 0 }
    }

    ListView {
        id: list
        objectName: "topic-list"
        anchors.top: strip.bottom
        anchors.bottom: footer.top
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(680, parent.width - 32)
        clip: true
        spacing: 12
        topMargin: 12
        model: root.page.posts
        boundsBehavior: Flickable.DragOverBounds
        ScrollBar.vertical: ScrollBar {}
        onContentYChanged: root.page.scrolled(contentHeight - contentY - height)
        onDragEnded: if (contentY < -64) root.page.reload()
        delegate: PostSummaryCard {
            width: ListView.view.width
            objectName: "topic-post-" + postId
            repository: root.page.repository
            richContent: true
            links: linkHost
            onOpen: root.page.open(postId)
        }
    }
    BusySpinner {
        anchors.centerIn: list
        width: 28; height: 28
        visible: list.count === 0 && root.page.loading
    }
    ErrorState {
        objectName: "topic-error"
        anchors.centerIn: list
        width: Math.min(360, list.width)
        visible: list.count === 0 && !root.page.loading && root.page.error.length > 0
        text: root.page.error
        onRetry: root.page.reload()
    }
    Text {
        objectName: "topic-empty"
        anchors.centerIn: list
        visible: list.count === 0 && !root.page.loading && root.page.error.length === 0
        text: "还没有找到相关动态"
        font: Theme.bodyMedium.font
        color: Theme.secondaryText
    }
    Item {
        id: footer
        anchors.bottom: parent.bottom
        width: parent.width
        height: root.page.footerText.length > 0 ? 40 : 0
        TextButton {
            objectName: "topic-footer-retry"
            anchors.centerIn: parent
            visible: root.page.footerRetry
            iconName: "refresh"
            text: root.page.footerText
            enabled: !root.page.pagingLoading
            onClicked: root.page.retryFeedError()
        }
        Text {
            objectName: "topic-footer"
            anchors.centerIn: parent
            visible: !root.page.footerRetry
            text: root.page.footerText
            font: Theme.bodySmall.font
            color: Theme.secondaryText
        }
    }

    PlazaLinkHost {
        id: linkHost
        repository: root.page.repository
        postServices: root.page.services
        shell: root.page.services ? root.page.services.shell : null
        onNoticeRequested: (text) => root.page.showNotice(text)
        onTopicRequested: (tag) => root.page.openTopic(tag)
    }
}
