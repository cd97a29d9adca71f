import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "动态加热": the balance, the post, the tier cards, the duration chip, the plan
// grid, the summary, the purchase history and the bottom bar with the main
// button. Every rule and text is PostBoostPageState's; gold marks the super
// tier, blue every other (BoostLook).
Rectangle {
    id: page
    objectName: "post-boost-page"
    required property PostBoostPageState controller
    readonly property real bodyWidth: Math.min(width - 32, 760)
    color: Theme.background

    BoostLook {
        id: selectedLook
        superTier: page.controller.superSelected
        dark: Theme.dark
    }
    BoostLook {
        id: goldLook
        superTier: true
        dark: Theme.dark
    }

    PageHeader {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 4
        title: "动态加热"
        scrolled: flick.contentY > 0
        onBack: page.controller.closeRequested()
        IconButton {
            objectName: "post-boost-refresh"
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            iconName: "refresh"
            tooltip: "刷新"
            enabled: !page.controller.paying
            onClicked: page.controller.refresh()
        }
    }

    BusySpinner {
        objectName: "post-boost-loading"
        anchors.centerIn: parent
        width: 32
        height: 32
        visible: page.controller.loading
    }

    TextButton {
        objectName: "post-boost-retry"
        anchors.centerIn: parent
        visible: !page.controller.loading && !page.controller.hasState
        text: page.controller.retryText
        onClicked: page.controller.refresh()
    }

    Flickable {
        id: flick
        objectName: "post-boost-list"
        anchors.top: header.bottom
        anchors.bottom: bar.visible ? bar.top : parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        visible: !page.controller.loading && page.controller.hasState
        clip: true
        contentHeight: body.implicitHeight + 32
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        // After a purchase the running boost and its end date come into sight.
        Connections {
            target: page.controller
            function onBoostShown() {
                flick.contentY = Math.max(0, Math.min(summary.y + body.y - 8, flick.contentHeight - flick.height))
            }
        }

        ColumnLayout {
            id: body
            x: (flick.width - width) / 2
            y: 8
            width: page.bodyWidth
            spacing: 14

            // The balance.
            BoostPanel {
                Layout.fillWidth: true
                RowLayout {
                    width: parent.width
                    spacing: 12
                    Rectangle {
                        Layout.preferredWidth: 36
                        Layout.preferredHeight: 36
                        radius: 10
                        color: Theme.withAlpha(goldLook.coin, 0.12)
                        Icon {
                            anchors.centerIn: parent
                            name: "monetization_on"
                            size: 20
                            color: goldLook.coin
                        }
                    }
                    Column {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            text: "可用金币余额"
                            font: Theme.bodySmall.font
                            color: Theme.secondaryText
                        }
                        Text {
                            objectName: "post-boost-balance"
                            text: page.controller.balanceText
                            font: Theme.titleMedium.font
                            color: Theme.text
                        }
                    }
                    OutlinedBoostButton {
                        objectName: "post-boost-recharge"
                        visible: page.controller.serverBacked
                        enabled: !page.controller.paying
                        text: "充值"
                        onClicked: page.controller.openRecharge()
                    }
                }
            }

            // The post.
            BoostPanel {
                Layout.fillWidth: true
                ColumnLayout {
                    width: parent.width
                    spacing: 8
                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            Layout.fillWidth: true
                            text: page.controller.authorName
                            elide: Text.ElideRight
                            font: Theme.titleSmall.font
                            color: Theme.text
                        }
                        Text {
                            text: "推荐与最新页优先展示"
                            font: Theme.labelSmall.font
                            color: Theme.secondaryText
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        text: page.controller.postText
                        wrapMode: Text.Wrap
                        maximumLineCount: 4
                        elide: Text.ElideRight
                        font: Theme.postBody.font
                        color: Theme.text
                    }
                }
            }

            BoostPanel {
                Layout.fillWidth: true
                visible: !page.controller.boostOpen
                Text {
                    objectName: "post-boost-closed"
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: "动态加热暂未开放，开放后可选择套餐。"
                    font: Theme.bodyMedium.font
                    color: Theme.secondaryText
                }
            }

            Text {
                text: "选择推荐档位"
                font: Theme.titleSmall.font
                color: Theme.text
            }
            Repeater {
                model: page.controller.tiers
                delegate: BoostTierCard {
                    Layout.fillWidth: true
                    locked: page.controller.paying || page.controller.pending
                    onChosen: page.controller.chooseTier(tierId)
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Text {
                    Layout.fillWidth: true
                    text: "选择加热时长"
                    font: Theme.titleSmall.font
                    color: Theme.text
                }
                Rectangle {
                    objectName: "post-boost-chip"
                    implicitWidth: chipText.implicitWidth + 20
                    implicitHeight: chipText.implicitHeight + 8
                    radius: height / 2
                    color: Theme.withAlpha(selectedLook.accent, Theme.dark ? 0.16 : 0.08)
                    Text {
                        id: chipText
                        anchors.centerIn: parent
                        text: page.controller.durationChip
                        font: Theme.labelSmall.font
                        color: selectedLook.accent
                    }
                }
            }

            Flow {
                id: grid
                objectName: "post-boost-plans"
                Layout.fillWidth: true
                spacing: 12
                Repeater {
                    model: page.controller.plans
                    delegate: BoostPlanCard {
                        look: selectedLook
                        width: page.controller.planWidth(index, grid.width)
                        large: page.controller.planLarge(index, grid.width)
                        locked: page.controller.paying || page.controller.pending
                        onChosen: page.controller.choosePlan(days)
                    }
                }
            }

            BoostSummary {
                id: summary
                Layout.fillWidth: true
                controller: page.controller
            }

            Text {
                objectName: "post-boost-error"
                Layout.fillWidth: true
                visible: page.controller.errorText.length > 0
                text: page.controller.errorText
                wrapMode: Text.Wrap
                font: Theme.bodySmall.font
                color: Theme.error
            }

            Text {
                text: "购买记录"
                font: Theme.titleSmall.font
                color: Theme.text
            }
            Text {
                visible: page.controller.orders.count === 0
                text: "暂无购买记录"
                font: Theme.bodySmall.font
                color: Theme.secondaryText
            }
            Repeater {
                model: page.controller.orders
                delegate: BoostPanel {
                    required property string title
                    required property string status
                    required property string times
                    required property string idLine
                    Layout.fillWidth: true
                    ColumnLayout {
                        width: parent.width
                        spacing: 4
                        RowLayout {
                            Layout.fillWidth: true
                            Text {
                                Layout.fillWidth: true
                                text: title
                                elide: Text.ElideRight
                                font: Theme.bodyMedium.font
                                color: Theme.text
                            }
                            Text {
                                text: status
                                font: Theme.labelMedium.font
                                color: Theme.brand
                            }
                        }
                        Text {
                            text: times
                            font: Theme.bodySmall.font
                            color: Theme.secondaryText
                        }
                        TextEdit {
                            text: idLine
                            readOnly: true
                            selectByMouse: true
                            font: Theme.labelSmall.font
                            color: Theme.secondaryText
                        }
                    }
                }
            }
        }
    }

    BoostBottomBar {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: page.controller.barShown
        controller: page.controller
        look: selectedLook
    }

    BoostConfirmSheet {
        controller: page.controller
        look: selectedLook
    }
}
