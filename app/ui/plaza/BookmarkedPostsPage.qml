import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "我的收藏": the user's bookmarked posts, a page at a time.
Rectangle {
    id: root
    objectName: "bookmarks-page"
    // The navigator hands the page its controller.
    required property BookmarkedPostsState controller
    readonly property BookmarkedPostsState page: controller
    color: Theme.background

    RowLayout {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 4
        anchors.rightMargin: 12
        PageHeader { Layout.fillWidth: true; title: "我的收藏"; onBack: root.page.leave() }
        IconButton {
            objectName: "bookmarks-refresh"
            iconName: "refresh"
            tooltip: "刷新收藏"
            enabled: !root.page.loading
            onClicked: root.page.reload()
        }
    }

    Flickable {
        id: scroller
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: column.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.DragOverBounds
        ScrollBar.vertical: ScrollBar {}
        onDragEnded: if (contentY < -64) root.page.reload()

        ColumnLayout {
            id: column
            width: Math.min(680, scroller.width - 32)
            x: (scroller.width - width) / 2
            y: 12
            spacing: 12

            Rectangle {
                objectName: "bookmarks-hero"
                Layout.fillWidth: true
                implicitHeight: hero.implicitHeight + 28
                radius: 16
                color: Theme.surface
                border.width: 1
                border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
                RowLayout {
                    id: hero
                    anchors.fill: parent
                    anchors.margins: 14
                    spacing: 12
                    Icon { name: "bookmarks"; size: 28; color: Theme.brand }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text { text: "我的收藏"; font: Theme.titleMedium.font; color: Theme.text }
                        Text { Layout.fillWidth: true; text: "只对你可见 · 保存值得再次阅读的动态"; wrapMode: Text.Wrap; font: Theme.bodySmall.font; color: Theme.secondaryText }
                    }
                }
            }
            BusySpinner {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 22
                Layout.preferredHeight: 22
                visible: root.page.loading && repeater.count === 0
            }
            Rectangle {
                objectName: "bookmarks-error"
                visible: root.page.error.length > 0
                Layout.fillWidth: true
                implicitHeight: errorRow.implicitHeight + 24
                radius: 16
                color: Theme.surface
                border.width: 1
                border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
                RowLayout {
                    id: errorRow
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 10
                    Icon { name: "cloud_off"; size: 22; color: Theme.secondaryText }
                    TransientNotice { Layout.fillWidth: true; message: root.page.error; tone: Theme.secondaryText; iconName: "cloud_off" }
                    Item { Layout.fillWidth: true }
                    TextButton { objectName: "bookmarks-retry"; text: "重试"; enabled: !root.page.loading; onClicked: root.page.reload() }
                }
            }
            ColumnLayout {
                objectName: "bookmarks-empty"
                visible: root.page.empty
                Layout.fillWidth: true
                Layout.topMargin: 40
                spacing: 6
                Icon { Layout.alignment: Qt.AlignHCenter; name: "bookmark_add"; size: 40; color: Theme.secondaryText }
                Text { Layout.alignment: Qt.AlignHCenter; text: "还没有收藏的动态"; font: Theme.titleSmall.font; color: Theme.text }
                Text { Layout.alignment: Qt.AlignHCenter; text: "打开广场动态后，点收藏即可保存。"; font: Theme.bodySmall.font; color: Theme.secondaryText }
            }
            Repeater {
                id: repeater
                model: root.page.posts
                delegate: PostSummaryCard {
                    Layout.fillWidth: true
                    objectName: "bookmark-" + postId
                    bookmark: true
                    onOpen: root.page.open(postId)
                    onOpenAuthor: root.page.openAuthor(authorId)
                }
            }
            TextButton {
                objectName: "bookmarks-more"
                visible: root.page.hasMore
                Layout.alignment: Qt.AlignHCenter
                iconName: root.page.loading ? "" : "expand_more"
                text: root.page.loading ? "加载中…" : "加载更多"
                enabled: !root.page.loading
                onClicked: root.page.loadMore()
            }
        }
    }
}
