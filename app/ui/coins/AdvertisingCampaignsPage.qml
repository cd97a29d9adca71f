import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "全部投放 · n": every campaign of the advertiser, each opening its details.
Rectangle {
    id: page
    required property AdvertisingCampaignsState controller
    objectName: "advertising-campaigns-page"
    color: Theme.background

    PageHeader {
        id: appBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: page.controller.title
        scrolled: list.contentY > list.originY
        onBack: page.controller.leave()
    }

    ListView {
        id: list
        anchors.top: appBar.bottom
        anchors.topMargin: 6
        anchors.bottom: parent.bottom
        width: Math.min(parent.width - 40, 640)
        anchors.horizontalCenter: parent.horizontalCenter
        clip: true
        spacing: 10
        ScrollBar.vertical: ScrollBar {}
        model: page.controller.campaigns
        delegate: WalletPanel {
            id: card
            required property int index
            required property string title
            required property string status
            required property bool active
            required property string budget
            objectName: "advertising-campaigns-row:" + index
            width: list.width
            padding: 16
            MouseArea {
                width: parent.width
                height: cardRow.implicitHeight
                cursorShape: Qt.PointingHandCursor
                onClicked: page.controller.open(card.index)
            }
            RowLayout {
                id: cardRow
                width: parent.width
                spacing: 8
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    RowLayout {
                        spacing: 8
                        Text { text: card.title; font: Theme.titleSmall.font; color: Theme.text; elide: Text.ElideRight; Layout.maximumWidth: cardRow.width - 140 }
                        Rectangle {
                            implicitWidth: statusText.implicitWidth + 14
                            implicitHeight: statusText.implicitHeight + 6
                            radius: height / 2
                            color: card.active ? "#EAF5EF" : Theme.surfaceContainerLow
                            Text {
                                id: statusText
                                anchors.centerIn: parent
                                text: card.status
                                font: Theme.labelSmall.font
                                color: card.active ? "#387359" : Theme.secondaryText
                            }
                        }
                    }
                    Text { text: card.budget; font: Theme.bodySmall.font; color: Theme.secondaryText }
                }
                Icon { name: "chevron_right"; size: 20; color: Theme.secondaryText }
            }
        }
    }
}
