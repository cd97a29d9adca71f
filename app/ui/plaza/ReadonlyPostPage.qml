import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "动态" in the signed-out app: the post, its "分享" action and the notice
// that likes, comments and bookmarks are not available here.
Rectangle {
    id: root
    objectName: "post-readonly-page"
    // The navigator hands the page its controller.
    required property ReadonlyPostState controller
    readonly property ReadonlyPostState page: controller
    color: Theme.surface

    PageHeader {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 4
        title: "动态"
        onBack: root.page.leave()
    }

    Flickable {
        id: scroller
        objectName: "post-readonly-list"
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        width: Math.min(680, parent.width)
        anchors.horizontalCenter: parent.horizontalCenter
        contentHeight: body.implicitHeight
        clip: true
        boundsBehavior: Flickable.DragOverBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: body
            width: scroller.width
            spacing: 0
            PostDetailContent {
                Layout.fillWidth: true
                page: root.page
                links: linkHost
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.topMargin: 12
                Layout.preferredHeight: 1
                color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 8
                Layout.rightMargin: 8
                Layout.topMargin: 6
                PostActionButton {
                    objectName: "post-readonly-share"
                    Layout.fillWidth: true
                    iconName: "share"
                    label: "分享"
                    onTapped: root.page.share()
                }
            }
            PostDetailStatus {
                objectName: "post-readonly-notice"
                Layout.fillWidth: true
                message: root.page.notice
                retryVisible: false
            }
            Item { Layout.fillWidth: true; Layout.preferredHeight: 16 }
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
}
