import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The wallet's "我的投放": the latest five campaigns with their budget, progress and
// state menu, the way to all of them and to a new one.
WalletPanel {
    id: panel
    required property AdvertiserWalletState controller
    objectName: "advertiser-campaigns"
    readonly property bool headingRow: width >= 260

    ColumnLayout {
        width: parent.width
        spacing: 10

        GridLayout {
            Layout.fillWidth: true
            columns: panel.headingRow ? 2 : 1
            Text { Layout.fillWidth: true; text: "我的投放"; font: Theme.titleSmall.font; color: Theme.text }
            TextButton {
                objectName: "advertiser-create"
                text: "创建计划"
                iconName: "add"
                enabled: !panel.controller.busy
                onClicked: panel.controller.createCampaign()
            }
        }

        Text {
            visible: panel.controller.campaignCount > 0
            text: "仅展示最近 5 条"
            font: Theme.bodySmall.font
            color: Theme.secondaryText
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            visible: panel.controller.campaignCount === 0
            spacing: 6
            Icon { Layout.alignment: Qt.AlignHCenter; name: "campaign"; size: 36; color: Theme.secondaryText }
            Text { Layout.alignment: Qt.AlignHCenter; text: "还没有投放计划"; font: Theme.bodyLarge.font; color: Theme.text }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "创建计划，开始你的品牌推广"
                font: Theme.bodySmall.font
                color: Theme.secondaryText
            }
        }

        Repeater {
            model: panel.controller.campaigns
            Rectangle {
                id: campaignRow
                required property int index
                required property string title
                required property string status
                required property bool active
                required property bool hasMenu
                required property string budget
                required property bool progressShown
                required property real fraction
                required property string spent
                required property string remaining
                objectName: "advertiser-campaign:" + index
                Layout.fillWidth: true
                implicitHeight: rowColumn.implicitHeight + 24
                radius: 14
                color: rowArea.containsMouse ? Theme.surfaceContainerLow : Theme.withAlpha(Theme.surfaceContainerLow, 0.5)
                MouseArea {
                    id: rowArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: panel.controller.openCampaign(campaignRow.index)
                }
                ColumnLayout {
                    id: rowColumn
                    x: 14
                    y: 12
                    width: parent.width - 28
                    spacing: 6
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Text {
                            Layout.fillWidth: true
                            text: campaignRow.title
                            elide: Text.ElideRight
                            font: Theme.titleSmall.font
                            color: Theme.text
                        }
                        Rectangle {
                            implicitWidth: statusText.implicitWidth + 14
                            implicitHeight: statusText.implicitHeight + 6
                            radius: height / 2
                            color: campaignRow.active ? "#EAF5EF" : Theme.surfaceContainerLow
                            Text {
                                id: statusText
                                anchors.centerIn: parent
                                text: campaignRow.status
                                font: Theme.labelSmall.font
                                color: campaignRow.active ? "#387359" : Theme.secondaryText
                            }
                        }
                        Icon { name: "chevron_right"; size: 18; color: Theme.secondaryText }
                        IconButton {
                            objectName: "advertiser-campaign-menu:" + campaignRow.index
                            visible: campaignRow.hasMenu
                            iconName: "more_vert"
                            tooltip: "管理投放"
                            onClicked: {
                                stateMenu.entries = panel.controller.menuOf(campaignRow.index)
                                stateMenu.row = campaignRow.index
                                stateMenu.popup()
                            }
                        }
                    }
                    Text { text: campaignRow.budget; font: Theme.bodySmall.font; color: Theme.secondaryText }
                    ProgressBar {
                        Layout.fillWidth: true
                        visible: campaignRow.progressShown
                        value: campaignRow.fraction
                        background: Rectangle { implicitHeight: 6; radius: 3; color: Theme.withAlpha(Theme.outlineVariant, 0.4) }
                        contentItem: Item {
                            implicitHeight: 6
                            Rectangle {
                                width: parent.width * campaignRow.fraction
                                height: parent.height
                                radius: 3
                                color: Theme.brand
                            }
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Text { Layout.fillWidth: true; text: campaignRow.spent; font: Theme.bodySmall.font; color: Theme.secondaryText }
                        Text { text: campaignRow.remaining; font: Theme.bodySmall.font; color: Theme.secondaryText }
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            visible: panel.controller.moreText !== ""
            color: Theme.withAlpha(Theme.outlineVariant, 0.5)
        }
        TextButton {
            objectName: "advertiser-all"
            Layout.fillWidth: true
            visible: panel.controller.moreText !== ""
            text: panel.controller.moreText
            enabled: !panel.controller.busy
            onClicked: panel.controller.openAll()
        }
    }

    PopupMenu {
        id: stateMenu
        property var entries: []
        property int row: -1
        Repeater {
            model: stateMenu.entries
            PopupMenuItem {
                required property var modelData
                text: modelData.label
                onTriggered: panel.controller.chooseState(stateMenu.row, modelData.value)
            }
        }
    }
}
