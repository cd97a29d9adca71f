import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// One tab of the moderation records.
Item {
    id: tab
    required property FeedbackListState list
    required property ContentFeedbackState controller
    property string intro
    property string emptyText

    BusySpinner {
        anchors.centerIn: parent
        visible: tab.list.loading && !tab.list.hasRecords
        width: 28
        height: 28
    }

    ListView {
        id: view
        objectName: tab.list.media ? "media-review-list" : "report-record-list"
        anchors.fill: parent
        visible: !(tab.list.loading && !tab.list.hasRecords)
        clip: true
        spacing: 10
        model: tab.list.cards
        boundsBehavior: Flickable.DragOverBounds
        ScrollBar.vertical: ScrollBar {}
        onDragEnded: if (contentY < originY - 64) tab.list.reload()

        header: ColumnLayout {
            width: view.width
            spacing: 10
            Text {
                Layout.fillWidth: true
                Layout.bottomMargin: 4
                wrapMode: Text.Wrap
                text: tab.intro
                font: Theme.bodySmall.font
                color: Theme.secondaryText
            }
            Text {
                visible: tab.list.notice.length > 0
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: tab.list.notice
                font: Theme.bodyMedium.font
                color: Theme.secondaryText
            }
            ColumnLayout {
                visible: tab.list.empty
                Layout.fillWidth: true
                Layout.topMargin: 60
                spacing: 8
                Icon {
                    Layout.alignment: Qt.AlignHCenter
                    name: "check_circle"
                    size: 40
                    color: Theme.secondaryText
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: tab.emptyText
                    font: Theme.bodyLarge.font
                    color: Theme.secondaryText
                }
            }
        }

        delegate: Rectangle {
            id: card
            required property string recordId
            required property string title
            required property string status
            required property string body
            required property string time
            required property bool canAppeal
            objectName: "feedback-card-" + recordId
            width: view.width
            implicitHeight: cardColumn.implicitHeight + 28
            radius: 18
            color: hover.hovered && tab.list.media ? Theme.withAlpha(Theme.text, Theme.dark ? 0.08 : 0.04) : Theme.surface
            border.width: 0.75
            border.color: Theme.hairline
            ColumnLayout {
                id: cardColumn
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 14
                spacing: 6
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Text {
                        Layout.fillWidth: true
                        text: card.title
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        font.pixelSize: Theme.bodyLarge.font.pixelSize
                        font.weight: Font.DemiBold
                        color: Theme.text
                    }
                    Text {
                        Layout.alignment: Qt.AlignTop
                        text: card.status
                        font: Theme.labelMedium.font
                        color: Theme.brand
                    }
                }
                Text {
                    visible: card.body.length > 0
                    Layout.fillWidth: true
                    text: card.body
                    wrapMode: Text.Wrap
                    maximumLineCount: tab.list.media ? 6 : 1000
                    elide: Text.ElideRight
                    font: Theme.bodyMedium.font
                    color: Theme.secondaryText
                }
                Text {
                    text: card.time
                    font: Theme.labelSmall.font
                    color: Theme.secondaryText
                }
                Text {
                    visible: tab.list.media && card.canAppeal
                    text: "查看详情与申请复核"
                    font: Theme.labelMedium.font
                    color: Theme.brand
                }
            }
            HoverHandler { id: hover; cursorShape: tab.list.media ? Qt.PointingHandCursor : Qt.ArrowCursor }
            TapHandler {
                enabled: tab.list.media
                onTapped: tab.controller.showDetail(card.recordId)
            }
        }

        footer: ColumnLayout {
            width: view.width
            spacing: 8
            Item { implicitHeight: 4 }
            ColumnLayout {
                visible: tab.list.error.length > 0
                Layout.fillWidth: true
                spacing: 8
                Text {
                    objectName: "feedback-error"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: tab.list.error
                    font: Theme.bodyMedium.font
                    color: Theme.error
                }
                TextButton {
                    Layout.alignment: Qt.AlignHCenter
                    text: "重试"
                    enabled: !tab.list.loading
                    onClicked: tab.list.retry()
                }
            }
            BusySpinner {
                visible: tab.list.loading && tab.list.hasRecords
                Layout.alignment: Qt.AlignHCenter
                width: 24
                height: 24
            }
            TextButton {
                objectName: "feedback-more"
                visible: !tab.list.loading && tab.list.hasMore
                Layout.alignment: Qt.AlignHCenter
                text: "更多记录"
                onClicked: tab.list.more()
            }
            Item { implicitHeight: 20 }
        }
    }
}
