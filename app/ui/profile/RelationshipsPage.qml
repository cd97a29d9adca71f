import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "好友与关注": one list of people at a time, chosen with the segments; the
// next page comes only from "加载更多". Every rule is RelationshipsState's.
Rectangle {
    id: page
    objectName: "relationships-page"
    required property RelationshipsState controller
    readonly property bool canLeave: true
    color: Theme.background

    PageHeader {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 4
        title: "好友与关注"
        scrolled: list.contentY > list.originY + 1
        onBack: page.controller.leave()
    }

    ColumnLayout {
        anchors.top: header.bottom
        anchors.topMargin: 8
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width - 32, 700)
        spacing: 12

        MorvalenSlidingSegment {
            objectName: "relationships-segments"
            Layout.fillWidth: true
            labels: page.controller.segments.map(s => s.label)
            icons: page.controller.segments.map(s => s.icon)
            selectedIndex: page.controller.kind
            onChanged: (index) => page.controller.choose(page.controller.segments[index].kind)
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            // The first page on its way.
            Rectangle {
                objectName: "relationships-loading"
                visible: page.controller.loading
                anchors.centerIn: parent
                width: 64
                height: 64
                radius: 18
                color: Theme.surface
                border.width: 0.75
                border.color: Theme.hairline
                BusySpinner {
                    anchors.centerIn: parent
                    width: 24
                    height: 24
                }
            }

            ListView {
                id: list
                objectName: "relationships-list"
                anchors.fill: parent
                visible: !page.controller.loading
                clip: true
                spacing: 8
                boundsBehavior: Flickable.DragOverBounds
                model: page.controller.users
                ScrollBar.vertical: ScrollBar {}
                // Pulling past the top loads the first page again.
                onDragEnded: if (contentY < originY - 64) page.controller.reload()

                header: Item {
                    width: list.width
                    implicitHeight: column.implicitHeight + (column.implicitHeight > 0 ? 8 : 0)
                    ColumnLayout {
                        id: column
                        width: parent.width
                        spacing: 0
                        Rectangle {
                            objectName: "relationships-notice"
                            visible: page.controller.error.length > 0
                            Layout.fillWidth: true
                            implicitHeight: noticeRow.implicitHeight + 24
                            radius: 16
                            color: Theme.withAlpha(Theme.error, Theme.dark ? 0.16 : 0.08)
                            RowLayout {
                                id: noticeRow
                                anchors.fill: parent
                                anchors.margins: 12
                                spacing: 10
                                Icon {
                                    name: "cloud_off"
                                    size: 22
                                    color: Theme.error
                                }
                                TransientNotice {
                                    Layout.fillWidth: true
                                    message: page.controller.error
                                    ColumnLayout {
                                        width: noticeRow.width - 120
                                        spacing: 2
                                        Text {
                                            objectName: "relationships-error"
                                            Layout.fillWidth: true
                                            wrapMode: Text.Wrap
                                            text: page.controller.error
                                            font: Theme.bodyMedium.font
                                            color: Theme.text
                                        }
                                        Text {
                                            Layout.fillWidth: true
                                            wrapMode: Text.Wrap
                                            text: page.controller.errorDetail
                                            font: Theme.labelMedium.font
                                            color: Theme.secondaryText
                                        }
                                    }
                                }
                                Item { Layout.fillWidth: true }
                                TextButton {
                                    objectName: "relationships-retry"
                                    text: "重试"
                                    enabled: !page.controller.loadingMore
                                    onClicked: page.controller.retry()
                                }
                            }
                        }
                    }
                }

                delegate: Rectangle {
                    id: row
                    required property string userId
                    required property string handle
                    required property string displayName
                    required property string avatarUrl
                    objectName: "relationship-user-" + userId
                    width: list.width
                    implicitHeight: 72
                    radius: 16
                    color: tap.hovered ? Theme.withAlpha(Theme.text, Theme.dark ? 0.08 : 0.04) : Theme.surface
                    border.width: 0.75
                    border.color: Theme.hairline
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 12
                        spacing: 12
                        UserAvatar {
                            repository: page.controller.repository
                            name: row.displayName
                            userId: row.userId
                            avatarUrl: row.avatarUrl
                            size: 48
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                Layout.fillWidth: true
                                text: row.displayName
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font.pixelSize: Theme.bodyLarge.font.pixelSize
                                font.weight: Font.DemiBold
                                color: Theme.text
                            }
                            Text {
                                Layout.fillWidth: true
                                text: "@" + row.handle
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font: Theme.labelMedium.font
                                color: Theme.secondaryText
                            }
                        }
                        Icon {
                            name: "chevron_right"
                            size: 22
                            color: Theme.secondaryText
                        }
                    }
                    HoverHandler { id: tap }
                    TapHandler {
                        onTapped: page.controller.openUser(row.userId)
                    }
                }

                footer: Item {
                    width: list.width
                    implicitHeight: (page.controller.hasMore ? 64 : 0) + 24
                    TextButton {
                        objectName: "relationships-more"
                        anchors.horizontalCenter: parent.horizontalCenter
                        anchors.top: parent.top
                        anchors.topMargin: 12
                        visible: page.controller.hasMore
                        iconName: page.controller.loadingMore ? "" : "expand_more"
                        text: page.controller.loadingMore ? "加载中…" : "加载更多"
                        enabled: !page.controller.loadingMore
                        onClicked: page.controller.more()
                    }
                }
            }

            EmptyState {
                objectName: "relationships-empty"
                anchors.fill: parent
                anchors.topMargin: list.headerItem ? list.headerItem.height : 0
                visible: page.controller.empty
                icon: page.controller.emptyIcon
                title: "暂无用户"
                text: page.controller.emptyHint
            }
        }
    }
}
