import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// The join requests waiting in the groups the user manages: a tinted card
// with the count, collapse and manage, and one tile per request.
ColumnLayout {
    id: block
    required property JoinRequestReview review
    required property var repository
    spacing: 0

    // Loading with nothing yet.
    RowLayout {
        visible: block.review.loading && block.review.count === 0
        Layout.fillWidth: true
        Layout.margins: 8
        spacing: 10
        BusySpinner {
            implicitWidth: 15
            implicitHeight: 15
            thickness: 2
        }
        Text {
            text: "正在检查入群申请…"
            font: Theme.bodyMedium.font
            color: Theme.secondaryText
        }
    }

    RowLayout {
        objectName: "notifications-requests-error"
        visible: !block.review.loading && block.review.count === 0 && block.review.error.length > 0
        Layout.fillWidth: true
        spacing: 8
        TransientNotice {
            Layout.fillWidth: true
            message: block.review.error
        }
        TextButton {
            text: "重试"
            onClicked: block.review.retry()
        }
    }

    Rectangle {
        objectName: "join-requests"
        visible: block.review.count > 0
        Layout.fillWidth: true
        implicitHeight: card.implicitHeight + 24
        radius: 20
        color: Theme.withAlpha(Theme.secondaryAccent, Theme.dark ? 0.16 : 0.08)
        border.width: 1
        border.color: Theme.withAlpha(Theme.secondaryAccent, 0.28)

        ColumnLayout {
            id: card
            anchors.fill: parent
            anchors.margins: 12
            spacing: 8
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Icon {
                    name: "how_to_reg"
                    size: 20
                    color: Theme.secondaryAccent
                }
                Text {
                    text: "待处理的入群申请"
                    font.pixelSize: Theme.titleSmall.font.pixelSize
                    font.weight: Font.DemiBold
                    color: Theme.text
                }
                Rectangle {
                    implicitHeight: 18
                    implicitWidth: Math.max(18, countText.implicitWidth + 10)
                    radius: 9
                    color: Theme.secondaryAccent
                    Text {
                        id: countText
                        anchors.centerIn: parent
                        text: block.review.count
                        font.pixelSize: Theme.labelSmall.font.pixelSize
                        font.weight: Font.Bold
                        color: Theme.surface
                    }
                }
                Item { Layout.fillWidth: true }
                TextButton {
                    objectName: "join-requests-toggle"
                    text: block.review.collapsed ? "展开" : "收起"
                    onClicked: block.review.toggle()
                }
                TextButton {
                    objectName: "join-requests-manage"
                    visible: block.review.manageAvailable
                    text: "管理"
                    onClicked: block.review.manage()
                }
            }
            Repeater {
                model: block.review.collapsed ? null : block.review.rows
                delegate: Rectangle {
                    id: tile
                    required property string requestId
                    required property string requesterId
                    required property string profileUserId
                    required property string name
                    required property string handle
                    required property string avatarUrl
                    required property string detail
                    required property bool busy
                    objectName: "join-request-" + requestId
                    Layout.fillWidth: true
                    implicitHeight: 62
                    radius: 14
                    color: Theme.surface
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 12
                        spacing: 10
                        UserAvatar {
                            repository: block.repository
                            name: tile.name
                            userId: tile.profileUserId
                            avatarUrl: tile.avatarUrl
                            size: 38
                            HoverHandler { cursorShape: Qt.PointingHandCursor }
                            TapHandler { onTapped: block.review.openProfile(tile.requesterId) }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 6
                                Text {
                                    Layout.maximumWidth: parent.width - handleText.implicitWidth - 6
                                    text: tile.name
                                    elide: Text.ElideRight
                                    font.pixelSize: Theme.titleSmall.font.pixelSize
                                    font.weight: Font.DemiBold
                                    color: Theme.text
                                }
                                Text {
                                    id: handleText
                                    visible: tile.handle.length > 0
                                    text: tile.handle
                                    font: Theme.bodySmall.font
                                    color: Theme.secondaryText
                                }
                                Item { Layout.fillWidth: true }
                            }
                            Text {
                                Layout.fillWidth: true
                                text: tile.detail
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font: Theme.bodySmall.font
                                color: Theme.secondaryText
                            }
                        }
                        OutlinedActionButton {
                            objectName: "join-request-decline-" + tile.requestId
                            text: "拒绝"
                            enabled: !tile.busy
                            onClicked: block.review.decline(tile.requestId)
                        }
                        FilledButton {
                            objectName: "join-request-accept-" + tile.requestId
                            implicitHeight: 34
                            text: "同意"
                            loading: tile.busy
                            enabled: !tile.busy
                            onClicked: block.review.accept(tile.requestId)
                        }
                    }
                }
            }
        }
    }
}
