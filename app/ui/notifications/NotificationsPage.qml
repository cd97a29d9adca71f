import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "站内通知": the summary, the two filters with "mark read", the join
// requests to review, and the notifications by day. Every rule lives in
// NotificationsPageState; this view lays it out.
Rectangle {
    id: page
    objectName: "notifications-page"
    required property NotificationsPageState controller
    color: Theme.background

    PageHeader {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 4
        title: "站内通知"
        scrolled: list.contentY > list.originY + 1
        onBack: page.controller.leave()
    }
    IconButton {
        objectName: "notifications-refresh"
        anchors.right: header.right
        anchors.rightMargin: 16
        anchors.verticalCenter: header.verticalCenter
        iconName: "refresh"
        tone: Theme.text
        tooltip: "刷新通知"
        enabled: !page.controller.busy && !page.controller.listLoading
        onClicked: page.controller.refresh()
    }

    ColumnLayout {
        anchors.top: header.bottom
        anchors.topMargin: 8
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width - 32, 760)
        spacing: 10

        // The summary.
        RowLayout {
            objectName: "notifications-summary"
            Layout.fillWidth: true
            spacing: 14
            Rectangle {
                implicitWidth: 48
                implicitHeight: 48
                radius: 16
                color: Theme.withAlpha(Theme.brand, Theme.dark ? 0.22 : 0.12)
                Icon {
                    anchors.centerIn: parent
                    name: "notifications"
                    size: 26
                    color: Theme.brand
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    objectName: "notifications-summary-title"
                    text: page.controller.summaryTitle
                    font.pixelSize: Theme.titleLarge.font.pixelSize
                    font.weight: Font.Bold
                    color: Theme.text
                }
                Text {
                    objectName: "notifications-summary-line"
                    Layout.fillWidth: true
                    text: page.controller.summaryLine
                    elide: Text.ElideRight
                    font: Theme.bodyMedium.font
                    color: Theme.secondaryText
                }
            }
        }

        // The filters and "mark read".
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            NotificationFilterPill {
                objectName: "notifications-filter-all"
                label: "全部"
                selected: !page.controller.unreadOnly
                enabled: !page.controller.busy
                onTapped: page.controller.showAll()
            }
            NotificationFilterPill {
                objectName: "notifications-filter-unread"
                label: "未读"
                selected: page.controller.unreadOnly
                badge: page.controller.unreadBadge
                enabled: !page.controller.busy
                onTapped: page.controller.showUnread()
            }
            Item { Layout.fillWidth: true }
            TextButton {
                objectName: "notifications-read-loaded"
                iconName: "done_all"
                text: page.controller.markLabel
                enabled: page.controller.markEnabled
                onClicked: page.controller.markLoaded()
            }
        }

        LinearProgress {
            Layout.fillWidth: true
            implicitHeight: 2
            opacity: page.controller.listLoading || page.controller.busy ? 1 : 0
            running: opacity > 0
        }

        RowLayout {
            objectName: "notifications-error"
            visible: page.controller.errorText.length > 0
            Layout.fillWidth: true
            spacing: 8
            TransientNotice {
                Layout.fillWidth: true
                message: page.controller.errorText
            }
            TextButton {
                objectName: "notifications-error-retry"
                visible: !page.controller.busy
                text: "重试"
                onClicked: page.controller.retry()
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ListView {
                id: list
                objectName: "notifications-list"
                anchors.fill: parent
                clip: true
                spacing: 8
                boundsBehavior: Flickable.DragOverBounds
                model: page.controller.entries
                ScrollBar.vertical: ScrollBar {}
                // Where the user left the list, from its top: a list at rest at its
                // top stays there when the join requests come in above the cards.
                property real restOffset: 0
                onContentYChanged: restOffset = contentY - originY

                header: Item {
                    width: list.width
                    implicitHeight: requests.visible ? requests.implicitHeight + 12 : 0
                    onHeightChanged: {
                        if (list.restOffset < 1)
                            Qt.callLater(() => { list.contentY = list.originY })
                    }
                    JoinRequestBlock {
                        id: requests
                        width: parent.width
                        visible: page.controller.requests.shown
                        review: page.controller.requests
                        repository: page.controller.repository
                    }
                }

                delegate: Item {
                    id: entry
                    required property bool isDay
                    required property string dayLabel
                    required property string notificationId
                    required property string actorName
                    required property string action
                    required property string body
                    required property string timeText
                    required property string iconName
                    required property color accent
                    required property bool hasAccent
                    required property bool unread
                    width: list.width
                    implicitHeight: isDay ? dayText.implicitHeight + 12 : cardLoader.implicitHeight
                    height: implicitHeight
                    Text {
                        id: dayText
                        visible: entry.isDay
                        anchors.left: parent.left
                        anchors.leftMargin: 4
                        anchors.bottom: parent.bottom
                        text: entry.dayLabel
                        font.pixelSize: Theme.labelMedium.font.pixelSize
                        font.weight: Font.DemiBold
                        color: Theme.secondaryText
                    }
                    Loader {
                        id: cardLoader
                        width: parent.width
                        active: !entry.isDay
                        sourceComponent: NotificationCard {
                            width: entry.width
                            notificationId: entry.notificationId
                            actorName: entry.actorName
                            action: entry.action
                            body: entry.body
                            timeText: entry.timeText
                            iconName: entry.iconName
                            accent: entry.accent
                            hasAccent: entry.hasAccent
                            unread: entry.unread
                            busy: page.controller.busy
                            onOpened: page.controller.open(entry.notificationId)
                            onMarkRead: page.controller.markOne(entry.notificationId)
                        }
                    }
                }

                footer: Item {
                    width: list.width
                    implicitHeight: page.controller.footer.length > 0 ? 72 : 24
                    TextButton {
                        objectName: "notifications-load-more"
                        anchors.centerIn: parent
                        visible: page.controller.footer === "more"
                        iconName: "expand_more"
                        text: "加载更多通知"
                        enabled: !page.controller.listLoading && !page.controller.busy
                        onClicked: page.controller.loadMore()
                    }
                    Text {
                        objectName: "notifications-all-shown"
                        anchors.centerIn: parent
                        visible: page.controller.footer === "all"
                        text: "已显示全部通知"
                        font: Theme.labelMedium.font
                        color: Theme.secondaryText
                    }
                }
            }

            EmptyState {
                objectName: "notifications-empty"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.top: parent.top
                anchors.topMargin: page.controller.requests.shown ? list.headerItem.height : 0
                visible: !page.controller.hasEntries
                icon: page.controller.emptyIcon
                title: page.controller.emptyTitle
                text: "关注、点赞和评论会在这里汇总。"
            }
        }
    }

    Connections {
        target: page.controller
        function onChanged() {
            if (page.controller.systemNoticeOpen && !systemNotice.visible)
                systemNotice.open()
        }
    }
    // A system notice, read in full.
    Popup {
        id: systemNotice
        objectName: "system-notice-dialog"
        modal: true
        focus: true
        anchors.centerIn: Overlay.overlay
        width: Math.min(420, page.width - 48)
        padding: 24
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: page.controller.closeSystemNotice()
        Overlay.modal: DialogScrim {}
        background: DialogSurface {}
        contentItem: ColumnLayout {
            spacing: 12
            RowLayout {
                spacing: 10
                Icon {
                    name: "campaign"
                    size: 24
                    color: Theme.brand
                }
                Text {
                    Layout.fillWidth: true
                    text: page.controller.systemNoticeTitle
                    elide: Text.ElideRight
                    font: Theme.titleLarge.font
                    color: Theme.text
                }
            }
            Flickable {
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(360, noticeBody.implicitHeight)
                contentHeight: noticeBody.implicitHeight
                clip: true
                TextEdit {
                    id: noticeBody
                    width: parent.width
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    text: page.controller.systemNoticeBody
                    font: Theme.bodyMedium.font
                    color: Theme.text
                    selectionColor: Theme.withAlpha(Theme.brand, 0.3)
                }
            }
            TextButton {
                objectName: "system-notice-close"
                Layout.alignment: Qt.AlignRight
                text: "关闭"
                onClicked: systemNotice.close()
            }
        }
    }
}
