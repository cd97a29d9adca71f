import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "广告中心", the advertiser's home: coins for campaigns, delivery figures, the back
// office and the ad preference, and the latest campaigns with their state menu.
Rectangle {
    id: page
    required property AdvertiserWalletState controller
    objectName: "advertiser-page"
    color: Theme.background

    component StatusChip: Rectangle {
        property string label
        property bool active: false
        implicitWidth: chipText.implicitWidth + 14
        implicitHeight: chipText.implicitHeight + 6
        radius: height / 2
        color: active ? "#EAF5EF" : Theme.surfaceContainerLow
        Text {
            id: chipText
            anchors.centerIn: parent
            text: parent.label
            font: Theme.labelSmall.font
            color: parent.active ? "#387359" : Theme.secondaryText
        }
    }

    component AccountRow: Rectangle {
        id: accountRow
        property string iconName
        property string title
        property string subtitle
        default property alias trailing: trailingHolder.data
        signal tapped()
        Layout.fillWidth: true
        implicitHeight: 64
        radius: 14
        color: rowArea.containsMouse && accountRow.enabled ? Theme.surfaceContainerLow : "transparent"
        MouseArea {
            id: rowArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: accountRow.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: accountRow.tapped()
        }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 4
            spacing: 12
            Rectangle {
                implicitWidth: 40
                implicitHeight: 40
                radius: 12
                color: Theme.brandContainer
                Icon { anchors.centerIn: parent; name: accountRow.iconName; size: 20; color: Theme.brand }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text { Layout.fillWidth: true; text: accountRow.title; font: Theme.bodyLarge.font; color: Theme.text }
                Text { Layout.fillWidth: true; text: accountRow.subtitle; font: Theme.bodySmall.font; color: Theme.secondaryText }
            }
            Item {
                id: trailingHolder
                Layout.preferredWidth: childrenRect.width
                Layout.preferredHeight: childrenRect.height
            }
        }
    }

    PageHeader {
        id: appBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "广告中心"
        centered: true
        scrolled: scroller.contentY > 0
        onBack: page.controller.leave()
    }
    IconButton {
        objectName: "advertiser-refresh"
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: appBar.verticalCenter
        iconName: "refresh"
        tooltip: "刷新"
        enabled: !page.controller.busy
        onClicked: page.controller.reload()
    }

    BusySpinner {
        anchors.centerIn: parent
        visible: !page.controller.loaded && !page.controller.failedBlank
        running: visible
    }

    ColumnLayout {
        objectName: "advertiser-failure"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        visible: page.controller.failedBlank
        spacing: 12
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: page.controller.failureText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium.font
            color: Theme.error
        }
        FilledButton {
            Layout.alignment: Qt.AlignHCenter
            text: "重新加载"
            onClicked: page.controller.reload()
        }
    }

    Flickable {
        id: scroller
        objectName: "advertiser-scroll"
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: page.controller.loaded
        contentHeight: column.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.DragOverBounds
        ScrollBar.vertical: ScrollBar {}
        onDragEnded: if (contentY < -64) page.controller.reload()

        ColumnLayout {
            id: column
            y: 8
            width: Math.min(scroller.width - 40, 640)
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 14

            WalletPanel {
                Layout.fillWidth: true
                visible: page.controller.stale
                RowLayout {
                    width: parent.width
                    Text {
                        Layout.fillWidth: true
                        text: "刷新未完成，当前显示上次获取的数据。"
                        wrapMode: Text.Wrap
                        font: Theme.bodyMedium.font
                        color: Theme.error
                    }
                    TextButton {
                        text: "重新加载"
                        enabled: !page.controller.busy
                        onClicked: page.controller.reload()
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                visible: page.controller.busy
                spacing: 4
                LinearProgress { Layout.fillWidth: true; running: visible }
                Text { text: page.controller.stage; font: Theme.bodySmall.font; color: Theme.secondaryText }
            }

            TransientNotice {
                Layout.fillWidth: true
                message: page.controller.notice
            }

            Rectangle {
                objectName: "advertiser-balance"
                Layout.fillWidth: true
                implicitHeight: balanceColumn.implicitHeight + 40
                radius: 22
                color: Theme.brand
                ColumnLayout {
                    id: balanceColumn
                    x: 20
                    y: 20
                    width: parent.width - 40
                    spacing: 10
                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            Layout.fillWidth: true
                            text: "可用金币"
                            font: Theme.titleSmall.font
                            color: Theme.onBrand
                        }
                        Rectangle {
                            implicitWidth: stateLabel.implicitWidth + 14
                            implicitHeight: stateLabel.implicitHeight + 6
                            radius: height / 2
                            color: Theme.withAlpha(Theme.onBrand, 0.18)
                            Text {
                                id: stateLabel
                                anchors.centerIn: parent
                                text: page.controller.suspended ? "账户已暂停" : "可用于投放"
                                font: Theme.labelSmall.font
                                color: Theme.onBrand
                            }
                        }
                    }
                    WalletAmount {
                        objectName: "advertiser-balance-amount"
                        prefix: "金币"
                        amountText: page.controller.balance
                        color: Theme.onBrand
                    }
                    Text {
                        visible: page.controller.suspended
                        text: "商户已暂停，请联系管理员"
                        font: Theme.bodySmall.font
                        color: "#FFC9C9"
                    }
                    RowLayout {
                        spacing: 10
                        FilledButton {
                            objectName: "advertiser-recharge"
                            text: "充值"
                            tone: Theme.onBrand
                            contentTone: Theme.brand
                            enabled: !page.controller.busy && !page.controller.suspended
                            onClicked: page.controller.recharge()
                        }
                        FilledButton {
                            objectName: "advertiser-ledger"
                            text: "账单"
                            tone: Theme.withAlpha(Theme.onBrand, 0.18)
                            contentTone: Theme.onBrand
                            enabled: !page.controller.busy
                            onClicked: page.controller.openLedger()
                        }
                    }
                }
            }

            WalletPanel {
                objectName: "advertiser-stats"
                Layout.fillWidth: true
                ColumnLayout {
                    width: parent.width
                    spacing: 10
                    Text { text: "投放概览"; font: Theme.titleSmall.font; color: Theme.text }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        Repeater {
                            model: [{ label: "有效曝光", value: page.controller.impressions },
                                    { label: "点击次数", value: page.controller.clicks }]
                            Rectangle {
                                required property var modelData
                                Layout.fillWidth: true
                                implicitHeight: 68
                                radius: 14
                                color: Theme.surfaceContainerLow
                                Column {
                                    anchors.verticalCenter: parent.verticalCenter
                                    x: 14
                                    spacing: 2
                                    Text { text: modelData.value; font: Theme.titleLarge.font; color: Theme.text }
                                    Text { text: modelData.label; font: Theme.bodySmall.font; color: Theme.secondaryText }
                                }
                            }
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Text { Layout.fillWidth: true; text: "累计消耗金币"; font: Theme.bodyMedium.font; color: Theme.secondaryText }
                        Text { text: page.controller.spent; font: Theme.bodyMedium.font; color: Theme.text }
                    }
                    Text {
                        visible: page.controller.legacyLine !== ""
                        text: page.controller.legacyLine
                        font: Theme.bodySmall.font
                        color: Theme.secondaryText
                    }
                    Text { text: "ROI：转化数据未接入"; font: Theme.bodySmall.font; color: Theme.secondaryText }
                }
            }

            Text { text: "账户管理"; font: Theme.titleSmall.font; color: Theme.text }
            WalletPanel {
                Layout.fillWidth: true
                padding: 12
                ColumnLayout {
                    width: parent.width
                    spacing: 4
                    AccountRow {
                        objectName: "advertiser-portal"
                        iconName: "open_in_new"
                        title: "网页广告后台"
                        subtitle: "投放管理与数据详情"
                        enabled: !page.controller.busy
                        onTapped: page.controller.openPortal()
                        IconButton {
                            objectName: "advertiser-portal-copy"
                            iconName: "content_copy"
                            tooltip: "复制专属网址"
                            enabled: !page.controller.busy
                            onClicked: page.controller.copyPortal()
                        }
                    }
                    AccountRow {
                        objectName: "advertiser-ads-shown"
                        iconName: "tune"
                        title: "向我展示广告"
                        subtitle: "管理个人广告偏好"
                        enabled: !page.controller.busy
                        onTapped: page.controller.setAdsShown(!page.controller.adsShown)
                        Rectangle {
                            implicitWidth: 42
                            implicitHeight: 24
                            radius: 12
                            color: page.controller.adsShown ? Theme.brand : Theme.outlineVariant
                            Rectangle {
                                width: 18
                                height: 18
                                radius: 9
                                y: 3
                                x: page.controller.adsShown ? parent.width - width - 3 : 3
                                color: Theme.onBrand
                                Behavior on x { NumberAnimation { duration: Theme.motion(160) } }
                            }
                        }
                    }
                }
            }

            AdvertiserCampaignsPanel {
                Layout.fillWidth: true
                controller: page.controller
            }
        }
    }

    ConfirmDialog {
        id: stopDialog
        objectName: "advertiser-stop-dialog"
        parent: Overlay.overlay
        title: "停止投放？"
        text: "本条广告停止后不能恢复。未消耗余额仍保留在广告账户，不退款。"
        actionText: "停止"
        actionTone: Theme.error
        onAccepted: page.controller.answerStop(true)
        // "停止" closes the dialog before it accepts; only a dismissal answers no.
        onClosed: Qt.callLater(() => { if (page.controller.confirmingStop !== "") page.controller.answerStop(false) })
    }
    Connections {
        target: page.controller
        function onChanged() {
            if (page.controller.confirmingStop !== "" && !stopDialog.visible)
                stopDialog.open()
        }
    }
}
