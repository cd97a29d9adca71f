import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "会议权益": the account's meeting quota with the purchase of video hours,
// and the rules of video time.
SettingsScaffold {
    id: page
    objectName: "meeting-quota-page"
    required property MeetingQuotaPageState controller
    // The enterprise custom-plan section, set by whoever builds it.
    property Component enterpriseSection: null
    title: "会议权益"
    centeredTitle: true
    maxWidth: 640
    onBack: page.controller.close()
    actions: Component {
        IconButton {
            objectName: "meeting-quota-refresh"
            iconName: "refresh"
            tooltip: "刷新"
            enabled: !page.controller.loading
            onClicked: page.controller.reload()
        }
    }

    // The quota card.
    Rectangle {
        objectName: "meeting-quota-card"
        Layout.fillWidth: true
        Layout.bottomMargin: 16
        implicitHeight: quota.implicitHeight + 36
        radius: 20
        color: Theme.surface
        border.width: 0.7
        border.color: Theme.withAlpha(Theme.outlineVariant, 0.45)
        ColumnLayout {
            id: quota
            x: 18
            y: 18
            width: parent.width - 36
            spacing: 14
            RowLayout {
                spacing: 12
                Rectangle {
                    implicitWidth: 40
                    implicitHeight: 40
                    radius: 12
                    color: Theme.withAlpha(Theme.brand, Theme.dark ? 0.16 : 0.09)
                    Icon {
                        anchors.centerIn: parent
                        name: "video_camera_front"
                        size: 20
                        color: Theme.brand
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        text: "当前会议额度"
                        font.family: Theme.titleSmall.font.family
                        font.pixelSize: 16
                        font.weight: Font.Bold
                        color: Theme.text
                    }
                    Text {
                        objectName: "meeting-quota-subtitle"
                        Layout.fillWidth: true
                        text: page.controller.subtitle
                        elide: Text.ElideRight
                        font.family: Theme.bodySmall.font.family
                        font.pixelSize: 12
                        color: Theme.secondaryText
                    }
                }
            }

            // Failed without a record.
            Rectangle {
                objectName: "meeting-quota-error"
                visible: page.controller.showError
                Layout.fillWidth: true
                implicitHeight: errorRow.implicitHeight + 16
                radius: 14
                color: Theme.withAlpha(Theme.error, Theme.dark ? 0.16 : 0.08)
                RowLayout {
                    id: errorRow
                    x: 12
                    y: 8
                    width: parent.width - 20
                    spacing: 8
                    Icon { name: "info"; size: 18; color: Theme.error }
                    Text {
                        Layout.fillWidth: true
                        text: "额度暂时读取失败，会员身份已保留"
                        wrapMode: Text.Wrap
                        font: Theme.bodyMedium.font
                        color: Theme.text
                    }
                    TextButton {
                        objectName: "meeting-quota-retry"
                        text: "重试"
                        onClicked: page.controller.reload()
                    }
                }
            }
            Text {
                visible: page.controller.showLoading && !page.controller.showError
                text: "正在读取会员会议额度…"
                font: Theme.bodyMedium.font
                color: Theme.secondaryText
            }

            // Video time.
            ColumnLayout {
                objectName: "meeting-quota-video"
                visible: page.controller.hasRecord && page.controller.videoEnabled
                Layout.fillWidth: true
                spacing: 10
                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        Layout.fillWidth: true
                        text: "本月视频 / 投屏剩余"
                        font: Theme.bodyMedium.font
                        color: Theme.secondaryText
                    }
                    Text {
                        objectName: "meeting-quota-remaining"
                        text: page.controller.remaining
                        font.family: Theme.headlineSmall.font.family
                        font.pixelSize: 24
                        font.weight: Font.Bold
                        color: Theme.brand
                    }
                }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 6
                    radius: 3
                    color: Theme.withAlpha(Theme.text, 0.08)
                    Rectangle {
                        objectName: "meeting-quota-bar"
                        width: parent.width * page.controller.fill
                        height: parent.height
                        radius: 3
                        color: page.controller.warning ? Theme.error : Theme.brand
                    }
                }
                Text {
                    objectName: "meeting-quota-usage"
                    text: page.controller.usage
                    font: Theme.bodySmall.font
                    color: Theme.secondaryText
                }
                Text {
                    Layout.fillWidth: true
                    text: "每月额度内免费开启摄像头与投屏，按所选画质倍率扣减时长；用尽后可随时加购加时包"
                    wrapMode: Text.Wrap
                    font: Theme.bodySmall.font
                    lineHeight: Theme.bodySmall.lineHeight
                    color: Theme.secondaryText
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Text {
                        objectName: "meeting-quota-price"
                        text: page.controller.price
                        font: Theme.bodyMedium.font
                        color: Theme.text
                    }
                    Text {
                        objectName: "meeting-quota-balance"
                        Layout.fillWidth: true
                        visible: page.controller.balance.length > 0
                        text: page.controller.balance
                        elide: Text.ElideRight
                        font: Theme.bodySmall.font
                        color: Theme.tertiaryAccent
                    }
                    Item { Layout.fillWidth: !balanceShown; readonly property bool balanceShown: page.controller.balance.length > 0 }
                    TextButton {
                        objectName: "meeting-quota-buy"
                        text: "购买视频额度"
                        implicitHeight: 36
                        enabled: !page.controller.purchasing
                        onClicked: page.controller.buy()
                    }
                }
            }
            // Voice only.
            ColumnLayout {
                visible: page.controller.hasRecord && !page.controller.videoEnabled
                spacing: 4
                Text {
                    text: "当前为语音会议"
                    font: Theme.bodyLarge.font
                    color: Theme.text
                }
                Text {
                    text: "升级会员可开启视频 / 投屏和更多会议人数"
                    font: Theme.bodyMedium.font
                    color: Theme.brand
                }
            }
        }
    }

    // The rules.
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: rules.implicitHeight + 36
        radius: 20
        color: Theme.surface
        border.width: 0.7
        border.color: Theme.withAlpha(Theme.outlineVariant, 0.45)
        ColumnLayout {
            id: rules
            x: 18
            y: 18
            width: parent.width - 36
            spacing: 10
            Text {
                text: "使用规则"
                font.family: Theme.titleSmall.font.family
                font.pixelSize: 16
                font.weight: Font.Bold
                color: Theme.text
            }
            Repeater {
                model: ["普通语音会议默认不限时。", "只有开启摄像头或投屏时，才开始累计视频/投屏时长。",
                        "会员额度内免费，额度用完后才按会员价计费。", "视频额度按会员周期刷新，语音会议不消耗视频额度。"]
                RowLayout {
                    required property string modelData
                    Layout.fillWidth: true
                    spacing: 8
                    Icon { Layout.alignment: Qt.AlignTop; name: "check_circle"; size: 18; color: Theme.brand }
                    Text {
                        Layout.fillWidth: true
                        text: modelData
                        wrapMode: Text.Wrap
                        font: Theme.bodyMedium.font
                        color: Theme.text
                    }
                }
            }
        }
    }

    // The enterprise custom-plan section; the membership area gives it.
    Loader {
        id: enterprise
        objectName: "meeting-enterprise-section"
        Layout.fillWidth: true
        Layout.topMargin: 18
        active: page.enterpriseSection !== null
        visible: active
        sourceComponent: page.enterpriseSection
        onLoaded: page.controller.enterpriseSection = item
    }
    // Without the section: the plans page, where this build has one.
    SettingsGroup {
        objectName: "meeting-enterprise-entry"
        Layout.fillWidth: true
        Layout.topMargin: 18
        visible: !enterprise.active && page.controller.enterprisePlansOffered
        SettingsRow {
            objectName: "meeting-enterprise-plans"
            Layout.fillWidth: true
            iconName: "business"
            title: "企业定制化方案"
            subtitle: "千人/万人高并发会议"
            onClicked: page.controller.openEnterprisePlans()
        }
    }

    Popup {
        id: hoursDialog
        objectName: "meeting-purchase-dialog"
        parent: Overlay.overlay
        modal: true
        focus: true
        anchors.centerIn: Overlay.overlay
        width: Math.min(420, (parent ? parent.width : 420) - 48)
        padding: 24
        visible: page.controller.purchaseDialogOpen
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: {
            hours.focus = false
            page.controller.cancelPurchase()
        }
        onOpened: hours.text = "1"
        Overlay.modal: DialogScrim {}
        background: DialogSurface {}
        contentItem: ColumnLayout {
            spacing: 12
            Text {
                text: "购买视频会议额度"
                font: Theme.titleLarge.font
                color: Theme.text
            }
            Text {
                Layout.fillWidth: true
                text: "按小时购买视频额度，购买后立即计入本月额度。"
                wrapMode: Text.Wrap
                font: Theme.bodyMedium.font
                color: Theme.secondaryText
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                FilledTextField {
                    id: hours
                    objectName: "meeting-purchase-hours"
                    Layout.fillWidth: true
                    label: "小时数"
                    text: "1"
                    inputMethodHints: Qt.ImhDigitsOnly
                    onAccepted: page.controller.confirmPurchase(text)
                }
                Text {
                    text: "小时"
                    font: Theme.bodyMedium.font
                    color: Theme.secondaryText
                }
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                TextButton {
                    objectName: "meeting-purchase-cancel"
                    text: "取消"
                    tone: Theme.secondaryText
                    onClicked: page.controller.cancelPurchase()
                }
                FilledButton {
                    objectName: "meeting-purchase-confirm"
                    implicitHeight: 44
                    text: "购买"
                    onClicked: page.controller.confirmPurchase(hours.text)
                }
            }
        }
    }

    Popup {
        objectName: "meeting-insufficient-dialog"
        parent: Overlay.overlay
        modal: true
        anchors.centerIn: Overlay.overlay
        width: Math.min(420, (parent ? parent.width : 420) - 48)
        padding: 24
        visible: page.controller.insufficientText.length > 0
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: page.controller.dismissInsufficient()
        Overlay.modal: DialogScrim {}
        background: DialogSurface {}
        contentItem: ColumnLayout {
            spacing: 12
            Text {
                text: "金币不足"
                font: Theme.titleLarge.font
                color: Theme.text
            }
            Text {
                objectName: "meeting-insufficient-text"
                Layout.fillWidth: true
                text: page.controller.insufficientText
                wrapMode: Text.Wrap
                font: Theme.bodyMedium.font
                color: Theme.secondaryText
            }
            FilledButton {
                objectName: "meeting-insufficient-ok"
                Layout.alignment: Qt.AlignRight
                implicitHeight: 44
                text: "知道了"
                onClicked: page.controller.dismissInsufficient()
            }
        }
    }
}
