import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "广告账单": reservations, spending and releases of the advertiser wallet, page by page.
Rectangle {
    id: page
    required property AdvertisingLedgerState controller
    objectName: "advertising-ledger-page"
    color: Theme.background

    PageHeader {
        id: appBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "广告账单"
        scrolled: list.contentY > list.originY
        onBack: page.controller.leave()
    }
    LinearProgress {
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        visible: page.controller.loading
    }

    ListView {
        id: list
        objectName: "advertising-ledger-list"
        anchors.top: appBar.bottom
        anchors.topMargin: 6
        anchors.bottom: parent.bottom
        width: Math.min(parent.width - 40, 640)
        anchors.horizontalCenter: parent.horizontalCenter
        clip: true
        spacing: 8
        boundsBehavior: Flickable.DragOverBounds
        ScrollBar.vertical: ScrollBar {}
        onDragEnded: if (contentY < originY - 64) page.controller.pullRefresh()
        model: page.controller.entries

        header: Text {
            width: list.width
            height: visible ? 120 : 0
            visible: page.controller.empty
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            text: "暂无账单"
            font: Theme.bodyMedium.font
            color: Theme.secondaryText
        }
        delegate: Rectangle {
            id: entry
            required property int index
            required property string title
            required property string time
            required property string amount
            required property bool debit
            objectName: "advertising-ledger-row:" + index
            width: list.width
            implicitHeight: 64
            radius: 16
            color: Theme.surface
            border.width: 1
            border.color: Theme.withAlpha(Theme.outlineVariant, 0.5)
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text { text: entry.title; font: Theme.bodyLarge.font; color: Theme.text; elide: Text.ElideRight; Layout.fillWidth: true }
                    Text { text: entry.time; font: Theme.bodySmall.font; color: Theme.secondaryText }
                }
                Text {
                    text: entry.amount
                    font: Theme.titleSmall.font
                    color: entry.debit ? Theme.text : Theme.brand
                }
            }
        }
        footer: ColumnLayout {
            width: list.width
            spacing: 8
            Item { implicitHeight: 4 }
            TransientNotice {
                Layout.fillWidth: true
                message: page.controller.errorText
            }
            TextButton {
                objectName: "advertising-ledger-retry"
                Layout.alignment: Qt.AlignHCenter
                visible: page.controller.errorText !== ""
                text: "重试"
                enabled: !page.controller.loading
                onClicked: page.controller.retry()
            }
            TextButton {
                objectName: "advertising-ledger-more"
                Layout.alignment: Qt.AlignHCenter
                visible: page.controller.hasMore
                text: "加载更多"
                enabled: !page.controller.loading
                onClicked: page.controller.loadMore()
            }
            Item { implicitHeight: 16 }
        }
    }
}
