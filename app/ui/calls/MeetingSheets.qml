import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The meeting's sheets, one at a time as the controls open them: the
// picture sheet, the more menu, the device sheet, the diagnostics, the
// screen source picker, the management sheet with its end dialog and the
// quality tiers.
Item {
    id: sheets
    required property MeetingControlsState controls

    // --- Picture ---
    MeetingSheet {
        objectName: "meeting-picture-sheet"
        shown: sheets.controls.sheet === "picture"
        title: "选择会议画面"
        subtitle: sheets.controls.pictureSubtitle
        onDismissed: sheets.controls.dismissSheet()
        Repeater {
            model: sheets.controls.pictureRows
            MeetingSheetRow {
                required property var modelData
                objectName: "meeting-picture-" + (modelData.choice.length > 0 ? modelData.choice : "info")
                iconName: modelData.icon
                title: modelData.title
                subtitle: modelData.subtitle
                enabled: modelData.enabled
                chevron: modelData.choice === "quality"
                onClicked: sheets.controls.choosePicture(modelData.choice)
            }
        }
    }

    // --- More ---
    MeetingSheet {
        objectName: "meeting-more-sheet"
        shown: sheets.controls.sheet === "more"
        title: "更多"
        onDismissed: sheets.controls.dismissSheet()
        Repeater {
            model: sheets.controls.moreRows
            MeetingSheetRow {
                required property var modelData
                objectName: "meeting-more-" + modelData.choice
                iconName: modelData.icon
                title: modelData.title
                subtitle: modelData.subtitle
                enabled: modelData.enabled
                chevron: modelData.choice === "devices" || modelData.choice === "manage"
                onClicked: sheets.controls.chooseMore(modelData.choice)
            }
        }
    }

    // --- Devices ---
    MeetingSheet {
        objectName: "meeting-device-sheet"
        shown: sheets.controls.sheet === "devices"
        title: "音视频设备切换"
        onDismissed: sheets.controls.dismissSheet()
        Repeater {
            model: sheets.controls.deviceSections
            ColumnLayout {
                id: section
                required property var modelData
                Layout.fillWidth: true
                spacing: 4
                Text {
                    Layout.topMargin: 6
                    text: section.modelData.title
                    font: Theme.labelMedium.font
                    color: Theme.secondaryText
                }
                Repeater {
                    model: section.modelData.devices
                    MeetingSheetRow {
                        required property var modelData
                        required property int index
                        objectName: "meeting-device-" + section.modelData.kind + "-" + index
                        iconName: section.modelData.icon
                        iconTone: modelData.selected ? Theme.onlineDot : Theme.secondaryText
                        title: modelData.label
                        marked: modelData.selected
                        onClicked: sheets.controls.chooseDevice(section.modelData.kind, index)
                    }
                }
            }
        }
    }

    // --- Diagnostics ---
    MeetingSheet {
        objectName: "meeting-diagnostics-sheet"
        shown: sheets.controls.sheet === "diagnostics"
        title: "会议网络与媒体状态"
        onDismissed: sheets.controls.dismissSheet()
        Repeater {
            model: sheets.controls.diagnostics
            RowLayout {
                required property var modelData
                required property int index
                objectName: "meeting-diagnostic-" + index
                Layout.fillWidth: true
                spacing: 12
                Text {
                    Layout.preferredWidth: 88
                    text: modelData.label
                    font: Theme.bodySmall.font
                    color: Theme.secondaryText
                }
                Text {
                    Layout.fillWidth: true
                    text: modelData.value
                    wrapMode: Text.Wrap
                    font: Theme.titleSmall.font
                    color: Theme.text
                }
            }
        }
    }

    // --- Screen source ---
    MeetingSheet {
        objectName: "meeting-source-sheet"
        shown: sheets.controls.sheet === "source"
        maximumHeight: 540
        title: "选择共享画面"
        subtitle: "共享电脑屏幕或单个窗口，手机端会实时看到同一画面"
        onDismissed: sheets.controls.dismissSheet()
        GroupSwitchRow {
            objectName: "meeting-source-audio"
            Layout.fillWidth: true
            iconName: "volume_up"
            label: "同时共享电脑声音"
            subtitle: "播放课件、视频或演示音频时建议开启"
            on: sheets.controls.shareAudio
            onSwitched: (value) => sheets.controls.shareAudio = value
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 4
            Layout.bottomMargin: 4
            height: 1
            color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
        }
        Repeater {
            model: sheets.controls.sources
            MeetingSheetRow {
                required property var modelData
                required property int index
                objectName: "meeting-source-" + index
                iconName: modelData.isScreen ? "desktop_windows" : "web_asset"
                title: modelData.title
                subtitle: modelData.subtitle
                onClicked: sheets.controls.chooseSource(index)
            }
        }
    }

    // --- Management ---
    MeetingSheet {
        objectName: "meeting-manage-sheet"
        shown: sheets.controls.sheet === "manage"
        title: "会议管理"
        maximumHeight: 640
        onDismissed: sheets.controls.dismissSheet()
        MeetingSheetRow {
            objectName: "meeting-entitlements-entry"
            iconName: "workspace_premium"
            title: "会议权益"
            subtitle: "本场人数上限、视频计费和本场扩容"
            chevron: true
            onClicked: sheets.controls.openEntitlements()
        }
        MeetingSheetRow {
            objectName: "meeting-quality-tier-entry"
            visible: sheets.controls.qualityRowShown
            iconName: "high_quality"
            title: "整场会议画质"
            subtitle: sheets.controls.qualityRowSubtitle
            chevron: true
            onClicked: sheets.controls.openQualityFromManage()
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 4
            Layout.bottomMargin: 4
            height: 1
            color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
        }
        Repeater {
            model: [
                { key: "mics", icon: "mic_off", title: "全员禁麦", subtitle: "开启后普通成员即使已上麦也不能发布麦克风" },
                { key: "camera", icon: "videocam", title: "允许上麦成员开启摄像头和投屏", subtitle: "仅接受上麦邀请的成员可开启摄像头或发起投屏；关闭后会立即停止" },
                { key: "lock", icon: "lock", title: "锁定会议", subtitle: "锁定后未入会成员无法加入" }
            ]
            GroupSwitchRow {
                id: switchRow
                required property var modelData
                objectName: "meeting-manage-" + modelData.key
                Layout.fillWidth: true
                iconName: modelData.icon
                label: modelData.title
                subtitle: modelData.subtitle
                // The switch shows the server's value; a tap asks for the change.
                on: modelData.key === "mics" ? sheets.controls.allMicrophonesDisabled
                  : modelData.key === "camera" ? sheets.controls.participantCameraAllowed
                  : sheets.controls.locked
                actionable: !sheets.controls.busy
                onSwitched: (value) => sheets.controls.setSwitch(modelData.key, value)
            }
        }
        FilledButton {
            objectName: "meeting-manage-invite"
            Layout.fillWidth: true
            Layout.topMargin: 8
            enabled: !sheets.controls.busy
            text: "批量邀请上麦"
            onClicked: sheets.controls.inviteSpeakers()
        }
        FilledButton {
            objectName: "meeting-manage-mute-all"
            Layout.fillWidth: true
            enabled: !sheets.controls.busy
            tone: Theme.withAlpha(Theme.brand, 0.1)
            contentTone: Theme.brand
            text: "全体静音"
            onClicked: sheets.controls.muteAll()
        }
        FilledButton {
            objectName: "meeting-manage-end"
            Layout.fillWidth: true
            enabled: !sheets.controls.busy
            tone: Theme.withAlpha(Theme.danger, 0.1)
            contentTone: Theme.danger
            text: "结束整场会议"
            onClicked: sheets.controls.askEndMeeting()
        }
    }

    ConfirmDialog {
        objectName: "meeting-end-confirm"
        readonly property bool wanted: sheets.controls.endConfirmOpen
        onWantedChanged: wanted ? open() : close()
        title: "结束整场会议？"
        text: "所有参会成员都会立即退出，此操作无法撤销。"
        cancelText: "继续会议"
        actionText: "结束会议"
        actionTone: Theme.danger
        onAccepted: sheets.controls.answerEndMeeting(true)
        onClosed: Qt.callLater(() => { if (sheets.controls.endConfirmOpen) sheets.controls.answerEndMeeting(false) })
    }

    // --- Batch invitation to speak (over the management sheet) ---
    Popup {
        id: invite
        objectName: "meeting-invite-dialog"
        readonly property bool wanted: sheets.controls.inviteOpen
        onWantedChanged: wanted ? open() : close()
        parent: Overlay.overlay
        modal: true
        focus: true
        x: parent ? Math.round((parent.width - width) / 2) : 0
        y: parent ? Math.round((parent.height - height) / 2) : 0
        width: Math.min(420, (parent ? parent.width : 420) - 48)
        padding: 24
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: Qt.callLater(() => { if (sheets.controls.inviteOpen) sheets.controls.answerInvite(false) })
        Overlay.modal: DialogScrim {}
        background: DialogSurface {}
        contentItem: ColumnLayout {
            spacing: 12
            Text {
                Layout.fillWidth: true
                text: "邀请成员上麦"
                font: Theme.titleLarge.font
                color: Theme.text
            }
            ListView {
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(contentHeight, 320)
                clip: true
                model: sheets.controls.inviteCandidates
                delegate: CheckRow {
                    required property var modelData
                    required property int index
                    objectName: "meeting-invite-" + index
                    width: ListView.view.width
                    text: modelData.name + "\n" + modelData.status
                    checked: modelData.checked
                    onToggled: sheets.controls.toggleInvitee(modelData.userId)
                }
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Layout.topMargin: 8
                spacing: 8
                TextButton {
                    objectName: "meeting-invite-cancel"
                    text: "取消"
                    tone: Theme.secondaryText
                    onClicked: sheets.controls.answerInvite(false)
                }
                FilledButton {
                    objectName: "meeting-invite-send"
                    implicitHeight: 44
                    enabled: sheets.controls.inviteSelected > 0
                    text: "邀请 " + sheets.controls.inviteSelected + " 人"
                    onClicked: sheets.controls.answerInvite(true)
                }
            }
        }
    }

    // --- Quality tiers ---
    MeetingSheet {
        objectName: "meeting-quality-sheet"
        shown: sheets.controls.sheet === "quality"
        maximumHeight: 540
        title: "选择整场会议画质"
        subtitle: "仅主持人可切换；更高画质会按对应倍率扣减主持人视频/投屏时长"
        onDismissed: sheets.controls.dismissSheet()
        Repeater {
            model: sheets.controls.qualityCards
            Rectangle {
                id: card
                required property var modelData
                required property int index
                objectName: "meeting-quality-" + modelData.id
                Layout.fillWidth: true
                Layout.bottomMargin: 2
                implicitHeight: cardColumn.implicitHeight + 24
                radius: 16
                opacity: modelData.tooSmall ? 0.55 : 1
                color: Theme.surface
                border.width: modelData.current ? 1.5 : 0.75
                border.color: modelData.current ? Theme.brand : Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
                RowLayout {
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 10
                    ColumnLayout {
                        id: cardColumn
                        Layout.fillWidth: true
                        spacing: 4
                        RowLayout {
                            spacing: 8
                            Text { text: card.modelData.label; font: Theme.titleSmall.font; color: Theme.text }
                            Rectangle {
                                implicitWidth: badgeText.implicitWidth + 12
                                implicitHeight: 20
                                radius: 10
                                color: Theme.withAlpha(card.modelData.badgeAmber ? Theme.tertiaryAccent : Theme.onlineDot, 0.16)
                                Text {
                                    id: badgeText
                                    anchors.centerIn: parent
                                    text: card.modelData.badge
                                    font: Theme.labelSmall.font
                                    color: card.modelData.badgeAmber ? Theme.tertiaryAccent : Theme.onlineDot
                                }
                            }
                        }
                        Text {
                            Layout.fillWidth: true
                            visible: card.modelData.description.length > 0
                            text: card.modelData.description
                            wrapMode: Text.Wrap
                            font: Theme.bodySmall.font
                            color: Theme.secondaryText
                        }
                        Text {
                            Layout.fillWidth: true
                            text: card.modelData.detail
                            wrapMode: Text.Wrap
                            font: Theme.bodySmall.font
                            color: card.modelData.tooSmall ? Theme.danger : Theme.secondaryText
                        }
                    }
                    Icon {
                        name: card.modelData.current ? "check_circle" : "radio_button_unchecked"
                        size: 22
                        color: card.modelData.current ? Theme.brand : Theme.secondaryText
                    }
                }
                TapHandler {
                    enabled: !card.modelData.tooSmall
                    onTapped: sheets.controls.chooseTier(card.index)
                }
                HoverHandler { cursorShape: card.modelData.tooSmall ? Qt.ArrowCursor : Qt.PointingHandCursor }
            }
        }
    }
}
