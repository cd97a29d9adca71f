import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "会员等级对比": the paid tiers side by side in eleven rows. The table fits the width when
// it can and scrolls sideways when it cannot; the guide above it says which.
Rectangle {
    id: page
    required property MembershipComparisonState controller
    objectName: "membership-comparison-page"
    color: Theme.background

    Binding {
        target: page.controller
        property: "contentWidth"
        value: Math.max(0, page.width - 40)
    }

    PageHeader {
        id: appBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "会员等级对比"
        scrolled: list.contentY > 0
        onBack: page.controller.leave()
    }

    Flickable {
        id: list
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: content.implicitHeight + 40
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: content
            x: 20
            y: 8
            width: page.controller.contentWidth
            spacing: 0

            Text {
                Layout.fillWidth: true
                text: "找到适合你的会员"
                font: Theme.headlineSmall.font
                color: Theme.text
            }
            Text {
                Layout.fillWidth: true
                Layout.topMargin: 10
                text: "名称、简介、权益与展示名额以平台当前配置为准。"
                wrapMode: Text.Wrap
                font: Theme.bodyMedium.font
                lineHeight: 1.6
                color: Theme.secondaryText
            }
            Rectangle {
                objectName: "membership-comparison-guide"
                Layout.fillWidth: true
                Layout.topMargin: 12
                implicitHeight: guideRow.implicitHeight + 18
                radius: 12
                color: Theme.withAlpha(Theme.brand, 0.07)
                RowLayout {
                    id: guideRow
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    spacing: 8
                    Icon {
                        name: page.controller.guideIcon
                        size: 18
                        color: Theme.brand
                    }
                    Text {
                        objectName: "membership-comparison-guide-text"
                        Layout.fillWidth: true
                        text: page.controller.guideText
                        wrapMode: Text.Wrap
                        font.family: Theme.bodySmall.font.family
                        font.pixelSize: Theme.bodySmall.font.pixelSize
                        font.weight: Font.DemiBold
                        color: Theme.brand
                    }
                }
            }
            Rectangle {
                objectName: "membership-comparison-empty"
                visible: page.controller.paidCount === 0
                Layout.fillWidth: true
                Layout.topMargin: 12
                implicitHeight: emptyText.implicitHeight + 56
                radius: 16
                color: Theme.surface
                border.width: 0.75
                border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
                Text {
                    id: emptyText
                    anchors.centerIn: parent
                    width: parent.width - 56
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "暂时没有可比较的付费等级"
                    font: Theme.bodyMedium.font
                    color: Theme.secondaryText
                }
            }
            Rectangle {
                visible: page.controller.paidCount > 0
                Layout.fillWidth: true
                Layout.topMargin: 12
                implicitHeight: table.implicitHeight
                radius: 16
                color: Theme.surface
                border.width: 0.75
                border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
                clip: true

                Flickable {
                    objectName: "membership-comparison-scroll"
                    anchors.fill: parent
                    contentWidth: page.controller.tableWidth
                    interactive: page.controller.scrolls
                    flickableDirection: Flickable.HorizontalFlick
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.horizontal: ScrollBar { visible: page.controller.scrolls }

                    MembershipComparisonTable {
                        id: table
                        objectName: "membership-comparison-table"
                        width: page.controller.tableWidth
                        controller: page.controller
                    }
                }
            }
            Text {
                Layout.fillWidth: true
                Layout.topMargin: 16
                text: "上传额度按单个视频或文件计算；语音会议默认不限时，视频/投屏才计额度。超额价格按人计费，加购额度按小时计费；会员价与标准价均以后台当前配置为准。公域展示不保证曝光量或排名，会员到期或群组转让后关闭。"
                wrapMode: Text.Wrap
                font.family: Theme.bodySmall.font.family
                font.pixelSize: 12
                lineHeight: 1.6
                color: Theme.secondaryText
            }
        }
    }
}
