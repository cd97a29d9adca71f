import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "会议权益" of one running meeting: its seats, the user's video time, and
// both bought with coins.
SettingsScaffold {
    id: page
    objectName: "meeting-entitlements-page"
    required property MeetingEntitlementsPageState controller
    title: "会议权益"
    centeredTitle: true
    maxWidth: 640
    onBack: page.controller.close()
    actions: Component {
        IconButton {
            objectName: "meeting-entitlements-refresh"
            iconName: "refresh"
            tooltip: "刷新"
            onClicked: page.controller.refresh()
        }
    }

    component SurfaceCard: Rectangle {
        default property alias content: inner.data
        Layout.fillWidth: true
        Layout.bottomMargin: 12
        implicitHeight: inner.implicitHeight + 32
        radius: 18
        color: Theme.surface
        border.width: 0.7
        border.color: Theme.withAlpha(Theme.outlineVariant, 0.45)
        ColumnLayout {
            id: inner
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 10
        }
    }
    component SectionLabel: ColumnLayout {
        property string title
        property string subtitle
        Layout.fillWidth: true
        Layout.topMargin: 8
        Layout.bottomMargin: 8
        spacing: 2
        Text {
            text: parent.title
            font: Theme.titleMedium.font
            color: Theme.text
        }
        Text {
            Layout.fillWidth: true
            text: parent.subtitle
            wrapMode: Text.Wrap
            font: Theme.bodySmall.font
            color: Theme.secondaryText
        }
    }
    component PriceLine: ColumnLayout {
        property string label
        property string value
        Layout.fillWidth: true
        spacing: 2
        Text {
            text: parent.label
            font: Theme.bodySmall.font
            color: Theme.secondaryText
        }
        Text {
            Layout.fillWidth: true
            text: parent.value
            elide: Text.ElideRight
            font: Theme.titleSmall.font
            color: Theme.text
        }
    }
    component Bar: Rectangle {
        property real fill: 0
        property color tone: Theme.brand
        Layout.fillWidth: true
        implicitHeight: 6
        radius: 3
        color: Theme.withAlpha(Theme.text, 0.08)
        Rectangle {
            width: parent.width * Math.max(0, Math.min(1, parent.fill))
            height: parent.height
            radius: 3
            color: parent.tone
        }
    }
    component WalletLine: RowLayout {
        Layout.fillWidth: true
        Icon { name: "account_balance_wallet"; size: 18; color: Theme.tertiaryAccent }
        Text {
            Layout.fillWidth: true
            text: "当前金币余额"
            font: Theme.bodyMedium.font
            color: Theme.secondaryText
        }
        Text {
            text: page.controller.balance
            font: Theme.titleSmall.font
            color: Theme.text
        }
    }

    // The meeting's seats.
    Rectangle {
        objectName: "meeting-entitlements-hero"
        Layout.fillWidth: true
        Layout.bottomMargin: 12
        implicitHeight: hero.implicitHeight + 36
        radius: 20
        color: Theme.withAlpha(Theme.brand, Theme.dark ? 0.16 : 0.08)
        border.width: 0.7
        border.color: Theme.withAlpha(Theme.brand, 0.25)
        ColumnLayout {
            id: hero
            x: 18
            y: 18
            width: parent.width - 36
            spacing: 8
            RowLayout {
                Layout.fillWidth: true
                Rectangle {
                    implicitWidth: badge.implicitWidth + 20
                    implicitHeight: 26
                    radius: 13
                    color: Theme.brand
                    RowLayout {
                        id: badge
                        anchors.centerIn: parent
                        spacing: 4
                        Icon { name: "groups"; size: 15; color: Theme.onBrand }
                        Text { text: "本场会议"; font: Theme.labelMedium.font; color: Theme.onBrand }
                    }
                }
                Item { Layout.fillWidth: true }
                Text {
                    text: "仅对当前会议有效"
                    font: Theme.bodySmall.font
                    color: Theme.secondaryText
                }
            }
            Text {
                objectName: "meeting-entitlements-participants"
                text: page.controller.participants
                font: Theme.headlineMedium.font
                color: Theme.text
            }
            Text {
                text: "本场人数上限"
                font: Theme.bodySmall.font
                color: Theme.secondaryText
            }
            Bar { fill: page.controller.participantFill }
        }
    }

    SectionLabel { title: "视频会议额度"; subtitle: "先用会员额度，额度内不扣金币" }
    SurfaceCard {
        objectName: "meeting-entitlements-video"
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Rectangle {
                implicitWidth: 36
                implicitHeight: 36
                radius: 10
                color: Theme.withAlpha(Theme.brand, Theme.dark ? 0.16 : 0.09)
                Icon { anchors.centerIn: parent; name: "videocam"; size: 20; color: Theme.brand }
            }
            Text {
                Layout.fillWidth: true
                text: "本月视频 / 投屏"
                font: Theme.titleSmall.font
                color: Theme.text
            }
            Rectangle {
                implicitWidth: tier.implicitWidth + 16
                implicitHeight: 22
                radius: 11
                color: Theme.withAlpha(Theme.tertiaryAccent, Theme.dark ? 0.2 : 0.12)
                Text {
                    id: tier
                    anchors.centerIn: parent
                    text: page.controller.tierName
                    font: Theme.labelSmall.font
                    color: Theme.tertiaryAccent
                }
            }
        }
        Text {
            objectName: "meeting-entitlements-remaining"
            text: page.controller.remaining
            font: Theme.headlineSmall.font
            color: page.controller.remainingLeft ? Theme.brand : Theme.error
        }
        Bar {
            fill: page.controller.usedFraction
            tone: page.controller.usedWarning ? Theme.error : Theme.brand
        }
        Text {
            text: page.controller.used
            font: Theme.bodySmall.font
            color: Theme.secondaryText
        }
        Text {
            Layout.fillWidth: true
            text: "每月赠送额度内免费使用摄像头与投屏，按当前画质倍率扣减时长；额度用完后将自动关闭摄像头与投屏，购买加时包后可立即继续使用。"
            wrapMode: Text.Wrap
            font: Theme.bodySmall.font
            lineHeight: Theme.bodySmall.lineHeight
            color: Theme.secondaryText
        }
        RowLayout {
            visible: page.controller.hasData
            Layout.fillWidth: true
            spacing: 12
            PriceLine { label: "当前会议画质"; value: page.controller.quality }
            PriceLine { label: "加购视频额度"; value: page.controller.extraHour }
        }
        WalletLine { visible: page.controller.hasData }
    }

    SectionLabel { title: "本场人数扩容"; subtitle: "只增加当前会议人数，不改变群成员上限" }
    SurfaceCard {
        visible: !page.controller.hasData
        BusySpinner {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 28
            Layout.preferredHeight: 28
        }
    }
    ColumnLayout {
        visible: page.controller.hasData && page.controller.canManage
        Layout.fillWidth: true
        spacing: 8
        Repeater {
            model: page.controller.options
            delegate: Rectangle {
                required property int size
                required property string label
                required property string cost
                required property bool selected
                objectName: "meeting-capacity-option-" + size
                Layout.fillWidth: true
                implicitHeight: 56
                radius: 14
                color: selected ? Theme.withAlpha(Theme.brand, Theme.dark ? 0.16 : 0.08) : Theme.surface
                border.width: selected ? 1.5 : 0.7
                border.color: selected ? Theme.brand : Theme.withAlpha(Theme.outlineVariant, 0.45)
                HoverHandler { cursorShape: page.controller.busy ? Qt.ArrowCursor : Qt.PointingHandCursor }
                TapHandler { enabled: !page.controller.busy; onTapped: page.controller.select(size) }
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 14
                    anchors.rightMargin: 16
                    spacing: 10
                    Icon {
                        name: selected ? "radio_button_checked" : "radio_button_unchecked"
                        size: 20
                        color: selected ? Theme.brand : Theme.secondaryText
                    }
                    Text { Layout.fillWidth: true; text: label; font: Theme.titleSmall.font; color: Theme.text }
                    Text { text: cost; font: Theme.bodyMedium.font; color: Theme.secondaryText }
                }
            }
        }
        SurfaceCard {
            Layout.topMargin: 4
            WalletLine {}
            FilledButton {
                objectName: "meeting-capacity-buy"
                Layout.fillWidth: true
                implicitHeight: 46
                text: page.controller.buyText
                enabled: page.controller.buyEnabled
                onClicked: page.controller.buyCapacity()
            }
        }
    }
    SurfaceCard {
        objectName: "meeting-capacity-locked"
        visible: page.controller.hasData && !page.controller.canManage
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Icon { Layout.alignment: Qt.AlignTop; name: "lock"; size: 20; color: Theme.secondaryText }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text { text: "仅主持人可购买本场权益"; font: Theme.titleSmall.font; color: Theme.text }
                Text {
                    Layout.fillWidth: true
                    text: "你可以正常参加会议，但人数扩容由主持人操作。"
                    wrapMode: Text.Wrap
                    font: Theme.bodySmall.font
                    color: Theme.secondaryText
                }
            }
        }
    }
    SurfaceCard {
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Icon { Layout.alignment: Qt.AlignTop; name: "shield"; size: 20; color: Theme.tertiaryAccent }
            Text {
                Layout.fillWidth: true
                text: "本场扩容和视频计费仅对当前会议有效；会议结束后失效。视频额度按会员周期刷新，额度内不扣金币。"
                wrapMode: Text.Wrap
                font: Theme.bodySmall.font
                lineHeight: Theme.bodySmall.lineHeight
                color: Theme.secondaryText
            }
        }
    }
    Button {
        id: buyVideo
        objectName: "meeting-video-buy"
        visible: page.controller.videoPurchaseOffered
        Layout.fillWidth: true
        Layout.bottomMargin: 8
        implicitHeight: 46
        enabled: !page.controller.busy
        hoverEnabled: true
        contentItem: RowLayout {
            spacing: 6
            Item { Layout.fillWidth: true }
            Icon { name: "add_card"; size: 18; color: buyVideo.enabled ? Theme.brand : Theme.secondaryText }
            Text {
                text: "购买视频额度"
                font: Theme.labelLarge.font
                color: buyVideo.enabled ? Theme.brand : Theme.secondaryText
            }
            Item { Layout.fillWidth: true }
        }
        background: Rectangle {
            radius: 23
            color: buyVideo.hovered ? Theme.withAlpha(Theme.brand, Theme.hoverOpacity) : "transparent"
            border.width: 1
            border.color: Theme.withAlpha(Theme.brand, buyVideo.enabled ? 0.8 : 0.3)
        }
        onClicked: page.controller.buyVideo()
    }
    Text {
        objectName: "meeting-entitlements-error"
        visible: page.controller.error.length > 0
        Layout.fillWidth: true
        text: page.controller.error
        wrapMode: Text.Wrap
        font: Theme.bodyMedium.font
        color: Theme.error
    }

    Popup {
        objectName: "meeting-hours-dialog"
        parent: Overlay.overlay
        modal: true
        focus: true
        anchors.centerIn: Overlay.overlay
        width: Math.min(420, (parent ? parent.width : 420) - 48)
        padding: 24
        visible: page.controller.hoursDialogOpen
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: page.controller.cancelHours()
        onOpened: hours.text = "1"
        Overlay.modal: DialogScrim {}
        background: DialogSurface {}
        contentItem: ColumnLayout {
            spacing: 12
            Text { text: "购买视频额度"; font: Theme.titleLarge.font; color: Theme.text }
            Text {
                Layout.fillWidth: true
                text: "购买后增加到本月会员额度，额度内不扣金币。"
                wrapMode: Text.Wrap
                font: Theme.bodyMedium.font
                color: Theme.secondaryText
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                FilledTextField {
                    id: hours
                    objectName: "meeting-hours-field"
                    Layout.fillWidth: true
                    label: "小时数"
                    text: "1"
                    inputMethodHints: Qt.ImhDigitsOnly
                    onAccepted: page.controller.confirmHours(text)
                }
                Text { text: "小时"; font: Theme.bodyMedium.font; color: Theme.secondaryText }
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                TextButton {
                    text: "取消"
                    tone: Theme.secondaryText
                    onClicked: page.controller.cancelHours()
                }
                FilledButton {
                    objectName: "meeting-hours-confirm"
                    implicitHeight: 44
                    text: "购买"
                    onClicked: page.controller.confirmHours(hours.text)
                }
            }
        }
    }

    ConfirmDialog {
        objectName: "meeting-coins-short"
        parent: Overlay.overlay
        visible: page.controller.shortText.length > 0
        title: "金币不足"
        text: page.controller.shortText
        cancelText: "稍后"
        actionText: "去充值"
        // "去充值" closes the dialog too: only a close without it is "稍后".
        property bool recharging: false
        onAboutToShow: recharging = false
        onAccepted: {
            recharging = true
            page.controller.closeShort(true)
        }
        onClosed: Qt.callLater(() => { if (!recharging) page.controller.closeShort(false) })
    }
}
