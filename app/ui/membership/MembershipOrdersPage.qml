import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "全部会员订单": the account's membership orders, newest first, twenty at a time.
Rectangle {
    id: page
    required property MembershipOrdersState controller
    objectName: "membership-orders-page"
    color: Theme.background

    PageHeader {
        id: appBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "全部会员订单"
        scrolled: list.contentY > list.originY
        onBack: page.controller.leave()
        IconButton {
            objectName: "membership-orders-refresh"
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            iconName: "refresh"
            tooltip: "刷新"
            enabled: !page.controller.loading
            onClicked: page.controller.reload()
        }
    }

    LinearProgress {
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        visible: page.controller.loading || page.controller.opening
    }

    ListView {
        id: list
        objectName: "membership-orders-list"
        anchors.top: appBar.bottom
        anchors.topMargin: 4
        anchors.bottom: parent.bottom
        width: Math.min(parent.width - 24, 760)
        anchors.horizontalCenter: parent.horizontalCenter
        clip: true
        boundsBehavior: Flickable.DragOverBounds
        onDragEnded: if (contentY < originY - 64) page.controller.reload()
        ScrollBar.vertical: ScrollBar {}
        model: page.controller.orders
        delegate: ListRow {
            id: row
            required property int index
            // The roles through the model object: a role named like ListRow's own title
            // or subtitle would hide that property and leave the row blank.
            required property var model
            objectName: "membership-order:" + model.orderId
            width: ListView.view.width
            title: model.title
            subtitle: model.subtitle
            enabled: !page.controller.opening
            leading: Component {
                Icon {
                    name: "receipt_long"
                    size: 24
                    color: Theme.brand
                }
            }
            trailing: Component {
                Text {
                    text: row.model.amount
                    font: Theme.titleSmall.font
                    color: Theme.text
                }
            }
            onClicked: page.controller.open(row.index)
        }
        footer: ColumnLayout {
            width: ListView.view.width
            spacing: 8
            Text {
                objectName: "membership-orders-empty"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 48
                visible: page.controller.empty
                text: "暂无会员订单"
                font: Theme.bodyLarge.font
                color: Theme.secondaryText
            }
            TransientNotice {
                Layout.fillWidth: true
                Layout.topMargin: 12
                message: page.controller.errorText
            }
            TextButton {
                objectName: "membership-orders-retry"
                Layout.alignment: Qt.AlignHCenter
                visible: page.controller.errorText !== ""
                enabled: !page.controller.loading
                text: "重试"
                onClicked: page.controller.retry()
            }
            TextButton {
                objectName: "membership-orders-more"
                Layout.alignment: Qt.AlignHCenter
                Layout.bottomMargin: 16
                visible: page.controller.hasMore
                enabled: !page.controller.loading
                text: "加载更多"
                onClicked: page.controller.loadMore()
            }
        }
    }
}
