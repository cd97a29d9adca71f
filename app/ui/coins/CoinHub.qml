import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The coin hub's body: in the plaza the banner, the rewarded brand video and the
// campaigns; as the me tab's page the wallet. Every rule is CoinHubState's.
Flickable {
    id: body
    required property CoinHubState hub
    property real bottomInset: 0
    readonly property bool plazaMode: !hub.standalone
    objectName: plazaMode ? "coin-hub-plaza" : "coin-hub-wallet"
    contentHeight: column.implicitHeight + 12 + 24 + bottomInset
    clip: true
    boundsBehavior: Flickable.DragOverBounds
    ScrollBar.vertical: ScrollBar {}
    onDragEnded: if (contentY < -64) body.hub.pullRefresh()

    readonly property bool pageCurrent: PageReadVisibility.effective && visible
    onPageCurrentChanged: body.hub.pageCurrent = body.pageCurrent
    Component.onCompleted: body.hub.pageCurrent = body.pageCurrent

    ColumnLayout {
        id: column
        y: 12
        x: (body.width - width) / 2
        width: Math.min(body.width - 36, 640)
        spacing: 14

        AdvertisingBanner {
            objectName: "coin-hub-banner"
            Layout.fillWidth: true
            visible: body.plazaMode && shown
            placement: "ecosystem"
            compact: false
            repository: body.plazaMode ? body.hub.repository : null
            notices: body.hub.notices
        }

        // The heading with its note.
        RowLayout {
            visible: body.plazaMode
            Layout.fillWidth: true
            spacing: 8
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    objectName: "coin-hub-heading"
                    Layout.fillWidth: true
                    text: "让每次观看，都有收获"
                    wrapMode: Text.Wrap
                    font.family: Theme.titleLarge.font.family
                    font.pixelSize: Theme.titleLarge.font.pixelSize
                    font.bold: true
                    color: Theme.text
                }
                Text {
                    Layout.fillWidth: true
                    text: "精选品牌内容 · 由你选择观看"
                    wrapMode: Text.Wrap
                    font: Theme.bodyMedium.font
                    color: Theme.secondaryText
                }
            }
            IconButton {
                objectName: "coin-hub-info"
                iconName: "info_outline"
                tooltip: "奖励说明"
                onClicked: infoSheet.open()
            }
        }

        CoinHubWallet {
            visible: !body.plazaMode
            Layout.fillWidth: true
            hub: body.hub
        }

        CoinHubRewardCard {
            visible: body.plazaMode
            Layout.fillWidth: true
            hub: body.hub
        }

        RowLayout {
            visible: body.plazaMode
            Layout.alignment: Qt.AlignHCenter
            spacing: 6
            Icon {
                name: "verified_user"
                size: 16
                color: Theme.secondaryText
            }
            Text {
                text: "自愿观看 · 奖励核验后到账"
                font: Theme.bodySmall.font
                color: Theme.secondaryText
            }
        }

        Text {
            visible: body.plazaMode && body.hub.campaigns.length > 0
            Layout.topMargin: 6
            text: "品牌精选"
            font: Theme.titleMedium.font
            color: Theme.text
        }
        Repeater {
            model: body.plazaMode ? body.hub.campaigns : []
            CoinHubCampaignCard {
                required property int index
                required property var modelData
                objectName: "coin-hub-campaign:" + index
                Layout.fillWidth: true
                hub: body.hub
                campaign: modelData
                campaignIndex: index
            }
        }
    }

    // "奖励说明": how the rewards work.
    BottomSheet {
        id: infoSheet
        objectName: "coin-hub-info-sheet"
        topPadding: 8
        leftPadding: 24
        rightPadding: 24
        bottomPadding: 28
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        columnSpacing: 12
        Text {
            Layout.fillWidth: true
            text: "选择观看激励广告并按广告提示完整观看。奖励经平台验证后记入金币记录；提前关闭可能无法获得奖励。金币兑换以兑换页展示的商品和规则为准，不会自动兑换。"
            wrapMode: Text.Wrap
            font: Theme.bodyMedium.font
            color: Theme.text
        }
    }

    // The celebration of a credited reward, once per account and session.
    Popup {
        id: celebration
        objectName: "coin-hub-celebration"
        parent: Overlay.overlay
        modal: true
        visible: body.hub.celebrationCoins !== ""
        anchors.centerIn: parent
        width: 300
        padding: 28
        closePolicy: Popup.NoAutoClose
        Overlay.modal: DialogScrim {}
        background: DialogSurface {}
        contentItem: ColumnLayout {
            spacing: 10
            Item {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 96
                implicitHeight: 96
                WalletCoin {
                    id: coinMark
                    anchors.centerIn: parent
                    diameter: 96
                    property real t: 1
                    scale: 0.6 + 0.4 * t
                    transform: Rotation {
                        origin.x: 48
                        origin.y: 48
                        axis { x: 0; y: 1; z: 0 }
                        angle: (1 - coinMark.t) * 360
                    }
                    NumberAnimation on t {
                        running: celebration.visible && !Theme.reducedMotion
                        from: 0
                        to: 1
                        duration: 1100
                        easing.type: Easing.OutCubic
                    }
                }
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "金币领取成功"
                font.family: Theme.titleLarge.font.family
                font.pixelSize: 20
                font.bold: true
                color: Theme.text
            }
            Text {
                objectName: "coin-hub-celebration-coins"
                Layout.alignment: Qt.AlignHCenter
                text: body.hub.celebrationCoins
                font.family: Theme.headlineSmall.font.family
                font.pixelSize: 28
                font.bold: true
                color: Theme.brand
            }
            FilledButton {
                objectName: "coin-hub-celebration-done"
                Layout.fillWidth: true
                Layout.topMargin: 6
                text: "知道了"
                onClicked: body.hub.closeCelebration()
            }
        }
    }
}
