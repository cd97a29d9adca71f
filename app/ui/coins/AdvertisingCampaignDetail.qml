import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "投放详情": a campaign's figures and its payment order.
Rectangle {
    id: page
    required property AdvertisingCampaignDetailState controller
    objectName: "advertising-campaign-detail"
    color: Theme.background

    component Figure: RowLayout {
        required property var modelData
        Layout.fillWidth: true
        spacing: 12
        Text {
            Layout.preferredWidth: 88
            text: modelData.label
            font: Theme.bodyMedium.font
            color: Theme.secondaryText
        }
        Text {
            Layout.fillWidth: true
            text: modelData.value
            wrapMode: Text.WrapAnywhere
            font: Theme.bodyMedium.font
            color: Theme.text
        }
    }

    PageHeader {
        id: appBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "投放详情"
        scrolled: scroller.contentY > 0
        onBack: page.controller.leave()
    }

    Flickable {
        id: scroller
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: column.implicitHeight + 32
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            y: 8
            width: Math.min(scroller.width - 40, 640)
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 14

            WalletPanel {
                objectName: "advertising-detail-figures"
                Layout.fillWidth: true
                ColumnLayout {
                    width: parent.width
                    spacing: 10
                    RowLayout {
                        spacing: 8
                        Text { text: page.controller.title; font: Theme.titleMedium.font; color: Theme.text }
                        Rectangle {
                            implicitWidth: statusText.implicitWidth + 14
                            implicitHeight: statusText.implicitHeight + 6
                            radius: height / 2
                            color: page.controller.active ? "#EAF5EF" : Theme.surfaceContainerLow
                            Text {
                                id: statusText
                                anchors.centerIn: parent
                                text: page.controller.status
                                font: Theme.labelSmall.font
                                color: page.controller.active ? "#387359" : Theme.secondaryText
                            }
                        }
                    }
                    Repeater {
                        model: page.controller.figures
                        Figure {}
                    }
                }
            }

            WalletPanel {
                objectName: "advertising-detail-order"
                Layout.fillWidth: true
                ColumnLayout {
                    width: parent.width
                    spacing: 10
                    Text { text: "订单数据"; font: Theme.titleSmall.font; color: Theme.text }
                    BusySpinner {
                        visible: page.controller.orderLoading
                        running: visible
                        implicitWidth: 20
                        implicitHeight: 20
                    }
                    Repeater {
                        model: page.controller.order
                        Figure {}
                    }
                    Text {
                        Layout.fillWidth: true
                        visible: page.controller.orderMissing
                        text: "订单明细暂时无法读取，投放数据仍以上方为准"
                        wrapMode: Text.Wrap
                        font: Theme.bodySmall.font
                        color: Theme.secondaryText
                    }
                }
            }
        }
    }
}
