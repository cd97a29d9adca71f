import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// What the tier opens now: upload and identity perks side by side, the meeting, public
// listing and ad perks, and the tier's benefit lines, all in the tier's accent.
ColumnLayout {
    id: perks
    required property MembershipShowcaseState controller
    objectName: "membership-perks-preview"
    spacing: 0

    RowLayout {
        Layout.fillWidth: true
        Text {
            Layout.fillWidth: true
            text: perks.controller.perksHeading
            font.family: Theme.titleMedium.font.family
            font.pixelSize: 17
            font.weight: Font.Bold
            color: Theme.text
        }
        MembershipPill {
            text: perks.controller.perksPill
            textColor: "#428366"
            background: perks.controller.perksPillBackground
        }
    }
    GridLayout {
        Layout.fillWidth: true
        Layout.topMargin: 14
        columns: perks.width >= 280 && !perks.controller.largeText ? 2 : 1
        columnSpacing: 12
        rowSpacing: 12
        MembershipPerkCard {
            objectName: "membership-perk-upload"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.alignment: Qt.AlignTop
            icon: "upload"
            value: perks.controller.uploadValue
            caption: "单个视频 / 文件上限"
            tone: perks.controller.accent
            emphasised: true
        }
        MembershipPerkCard {
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            icon: perks.controller.identityIcon
            value: perks.controller.identityValue
            caption: perks.controller.identityCaption
            tone: perks.controller.accent
        }
    }
    MembershipPerkCard {
        Layout.fillWidth: true
        Layout.topMargin: 20
        icon: "video_call"
        value: perks.controller.meetingValue
        caption: "房间上限按创建者会员等级确定"
        tone: perks.controller.accent
    }
    MembershipPerkCard {
        visible: perks.controller.publicGroupValue.length > 0
        Layout.fillWidth: true
        Layout.topMargin: 16
        icon: "explore"
        value: perks.controller.publicGroupValue
        caption: "群主可在群组设置开启公域展示"
        tone: perks.controller.accent
    }
    MembershipPerkCard {
        visible: perks.controller.adValue.length > 0
        Layout.fillWidth: true
        Layout.topMargin: 16
        icon: "smart_display"
        value: perks.controller.adValue
        caption: "自愿观看，完成后领取金币；奖励以广场显示为准"
        tone: perks.controller.accent
    }
    Item { implicitHeight: 16 }
    Repeater {
        model: perks.controller.benefits
        RowLayout {
            required property string modelData
            Layout.fillWidth: true
            Layout.topMargin: 7
            Layout.bottomMargin: 7
            spacing: 10
            Icon {
                Layout.alignment: Qt.AlignTop
                name: "check_circle_outline"
                size: 18
                color: perks.controller.accent
            }
            Text {
                Layout.fillWidth: true
                text: modelData
                wrapMode: Text.Wrap
                font: Theme.bodyMedium.font
                lineHeight: 1.5
                color: Theme.secondaryText
            }
        }
    }
}
