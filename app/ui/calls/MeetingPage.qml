import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// The full-window group meeting: top bar, subtitle, notices, the stage and
// the bottom row (the control bar's slot, or the actions of a failed join).
// Every rule is MeetingPageState's; this only lays it out.
Rectangle {
    id: page
    required property MeetingPageState meeting
    // The running meeting's media (screen share, leaving); none in a preview.
    property MeetingRunner runner: null
    // The bar, the overlays and the sheets; the runner's unless given.
    property MeetingControlsState controls: runner !== null ? runner.controls : null
    // Where the meeting's control bar is put (the page's bottom row).
    readonly property alias controlBarSlot: controlSlot
    readonly property bool compact: height < 500
    readonly property color stageColor: Theme.dark ? Theme.background : Theme.inverseSurface
    readonly property color onStage: Theme.dark ? Theme.text : Theme.onInverseSurface

    objectName: "group-meeting-page"
    color: page.stageColor
    focus: true
    Keys.onEscapePressed: page.meeting.back()

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: page.compact ? 6 : 12
        anchors.bottomMargin: page.compact ? 8 : 16
        spacing: page.compact ? 4 : 8

        // --- Top bar ---
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            spacing: 10
            IconButton {
                objectName: "call-minimize"
                implicitWidth: page.compact ? 34 : 38
                implicitHeight: implicitWidth
                iconName: "keyboard_arrow_down"
                tone: page.onStage
                tooltip: "收起会议"
                onClicked: page.meeting.minimize()
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                RowLayout {
                    spacing: 4
                    Text {
                        objectName: "meeting-title"
                        Layout.fillWidth: true
                        Layout.maximumWidth: implicitWidth
                        text: page.meeting.title
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: page.onStage
                        font.family: Theme.titleMedium.font.family
                        font.pointSize: page.compact ? 14.5 : 16.5
                        font.weight: Font.DemiBold
                    }
                    Icon {
                        objectName: "meeting-locked"
                        visible: page.meeting.locked
                        name: "lock"
                        size: 16
                        color: Theme.withAlpha(page.onStage, 0.7)
                        HoverHandler { id: lockHover }
                        HintToolTip { visible: lockHover.hovered; text: "会议已锁定" }
                    }
                }
                RowLayout {
                    spacing: 6
                    Rectangle {
                        width: 8
                        height: 8
                        radius: 4
                        color: page.meeting.joined ? Theme.onlineDot : Theme.tertiaryAccent
                    }
                    Text {
                        objectName: "meeting-subtitle"
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        text: page.meeting.speakerName.length > 0 ? "正在发言：" + page.meeting.speakerName : page.meeting.subtitle
                        color: page.meeting.speakerName.length > 0 ? Theme.inversePrimary : Theme.withAlpha(page.onStage, 0.72)
                        font.family: Theme.bodySmall.font.family
                        font.pixelSize: Theme.bodySmall.font.pixelSize
                        font.weight: page.meeting.speakerName.length > 0 ? Font.DemiBold : Font.Normal
                        elide: Text.ElideRight
                    }
                }
            }
            Rectangle {
                objectName: "meeting-listen-pill"
                visible: page.meeting.listenPillShown
                implicitWidth: listenRow.implicitWidth + 20
                implicitHeight: 32
                radius: 16
                color: page.meeting.audioOnly ? Theme.withAlpha(Theme.onlineDot, 0.22) : Theme.withAlpha(page.onStage, 0.1)
                border.width: 1
                border.color: page.meeting.audioOnly ? Theme.onlineDot : Theme.withAlpha(page.onStage, 0.16)
                Row {
                    id: listenRow
                    anchors.centerIn: parent
                    spacing: 4
                    Icon { name: page.meeting.audioOnly ? "visibility" : "headphones"; size: 16; color: page.meeting.audioOnly ? Theme.onlineDot : page.onStage }
                    Text {
                        text: page.meeting.audioOnly ? "恢复画面" : "仅听语音"
                        color: page.meeting.audioOnly ? Theme.onlineDot : page.onStage
                        font: Theme.labelMedium.font
                    }
                }
                TapHandler { cursorShape: Qt.PointingHandCursor; onTapped: page.meeting.toggleAudioOnly() }
            }
            Rectangle {
                objectName: "meeting-status-chip"
                implicitWidth: chipRow.implicitWidth + 20
                implicitHeight: 32
                radius: 16
                color: Theme.withAlpha(page.onStage, 0.1)
                Row {
                    id: chipRow
                    anchors.centerIn: parent
                    spacing: 8
                    MeetingSignalBadge {
                        anchors.verticalCenter: parent.verticalCenter
                        controls: page.controls
                        onStage: page.onStage
                    }
                    Text {
                        id: clockText
                        objectName: "meeting-clock"
                        anchors.verticalCenter: parent.verticalCenter
                        text: page.meeting.clock
                        color: page.onStage
                        font.family: Theme.labelMedium.font.family
                        font.pixelSize: Theme.labelMedium.font.pixelSize
                    }
                }
            }
        }

        // --- Stage ---
        Item {
            id: stage
            objectName: "meeting-stage"
            Layout.fillWidth: true
            Layout.fillHeight: true

            // Audio-only listening.
            ColumnLayout {
                objectName: "meeting-audio-only"
                visible: page.meeting.stageMode === "audioOnly"
                anchors.centerIn: parent
                width: Math.min(380, parent.width - 32)
                spacing: 12
                Icon { Layout.alignment: Qt.AlignHCenter; name: "headphones"; size: 44; color: Theme.onlineDot }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: "省流听会模式（仅接收语音）"
                    color: page.onStage
                    font: Theme.titleMedium.font
                    wrapMode: Text.Wrap
                }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: page.meeting.audioOnlyLine
                    color: Theme.withAlpha(page.onStage, 0.72)
                    font: Theme.bodyMedium.font
                    wrapMode: Text.Wrap
                }
                Rectangle {
                    visible: page.meeting.audioOnlyChip.length > 0
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: chipText.implicitWidth + 24
                    implicitHeight: 28
                    radius: 14
                    color: Theme.withAlpha(page.onStage, 0.1)
                    Text { id: chipText; anchors.centerIn: parent; text: page.meeting.audioOnlyChip; color: page.onStage; font: Theme.labelMedium.font }
                }
                FilledButton {
                    objectName: "meeting-audio-only-watch"
                    Layout.alignment: Qt.AlignHCenter
                    iconName: "visibility"
                    text: page.meeting.audioOnlyButton
                    onClicked: page.meeting.watchFromAudioOnly()
                }
            }

            // The participant grid.
            GridView {
                id: grid
                objectName: "meeting-grid"
                visible: page.meeting.stageMode === "grid"
                // The last column's gap falls outside the right padding, so the
                // view holds exactly the layout's columns.
                anchors.fill: parent
                anchors.leftMargin: layout.sidePadding
                anchors.rightMargin: layout.sidePadding - layout.gap
                // The tile count goes in as an argument: a bare read of it would
                // not make the compiled binding follow it.
                readonly property var layout: page.meeting.gridLayout(stage.width, stage.height, grid.count)
                topMargin: layout.topPadding
                bottomMargin: layout.bottomPadding
                cellWidth: layout.tileWidth + layout.gap
                cellHeight: layout.tileHeight + layout.gap
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: page.meeting.participants
                delegate: Item {
                    id: cell
                    required property int index
                    required property string userId
                    required property string name
                    required property string avatarLetter
                    required property bool connected
                    required property bool sharing
                    required property bool muted
                    required property bool handRaised
                    required property bool host
                    required property bool canSpeak
                    required property bool speaking
                    required property bool showsVideo
                    required property color accent
                    required property var feed
                    width: grid.cellWidth
                    height: grid.cellHeight
                    MeetingTile {
                        width: grid.layout.tileWidth
                        height: grid.layout.tileHeight
                        index: cell.index
                        userId: cell.userId
                        name: cell.name
                        avatarLetter: cell.avatarLetter
                        connected: cell.connected
                        sharing: cell.sharing
                        muted: cell.muted
                        handRaised: cell.handRaised
                        host: cell.host
                        canSpeak: cell.canSpeak
                        speaking: cell.speaking
                        showsVideo: cell.showsVideo
                        accent: cell.accent
                        feed: cell.feed
                        compact: grid.layout.compact
                        tiny: grid.layout.tiny
                        radius: grid.layout.radius
                        avatarSize: grid.layout.avatarSize
                        stageColor: page.stageColor
                        stageText: page.onStage
                        onTapped: (row) => page.meeting.tapTile(row)
                    }
                }
            }

            // One shared screen.
            Rectangle {
                objectName: "meeting-screen-panel"
                visible: page.meeting.stageMode === "screen" || page.meeting.stageMode === "screenWaiting"
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                anchors.bottomMargin: 12
                anchors.topMargin: 4
                radius: 24
                color: "black"
                clip: true
                CallVideoView {
                    objectName: "meeting-screen-video"
                    anchors.fill: parent
                    fit: true
                    visible: page.meeting.shareFeed !== null
                    feed: page.meeting.shareFeed
                }
                ColumnLayout {
                    visible: page.meeting.shareFeed === null
                    anchors.centerIn: parent
                    width: Math.min(420, parent.width - 48)
                    spacing: 8
                    Icon {
                        Layout.alignment: Qt.AlignHCenter
                        name: page.meeting.sharePaused ? "pause_circle" : "screen_share"
                        size: 40
                        color: Theme.withAlpha("white", 0.7)
                    }
                    Text {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: page.meeting.stageMode === "screenWaiting" ? "本机投屏已停止" : page.meeting.sharePlaceholder
                        color: "white"
                        font: Theme.titleSmall.font
                    }
                    Text {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        visible: text.length > 0
                        text: page.meeting.stageMode === "screenWaiting" ? "正在等待会议状态同步" : page.meeting.sharePlaceholderDetail
                        color: Theme.withAlpha("white", 0.7)
                        font: Theme.bodySmall.font
                        wrapMode: Text.Wrap
                    }
                }
                Rectangle {
                    x: 12
                    y: 12
                    height: 28
                    width: shareLabelRow.implicitWidth + 20
                    radius: 14
                    color: Theme.withAlpha("black", 0.55)
                    Row {
                        id: shareLabelRow
                        anchors.centerIn: parent
                        spacing: 6
                        Icon { name: "screen_share"; size: 15; color: Theme.onlineDot }
                        Text { objectName: "meeting-screen-label"; text: page.meeting.shareLabel; color: "white"; font: Theme.labelMedium.font }
                    }
                }
                TapHandler {
                    objectName: "meeting-screen-expand"
                    enabled: page.meeting.shareFeed !== null
                    onTapped: page.meeting.openScreenFullscreen(page.meeting.shareUserId)
                }
                IconButton {
                    visible: page.meeting.shareFeed !== null
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 8
                    iconName: "open_in_full"
                    tone: "white"
                    tooltip: "放大投屏"
                    onClicked: page.meeting.openScreenFullscreen(page.meeting.shareUserId)
                }
            }
        }

        // --- Status lines ---
        Rectangle {
            objectName: "meeting-screen-stop-strip"
            visible: page.meeting.screenStopUnconfirmed
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Math.min(560, page.width - 32)
            implicitHeight: stripRow.implicitHeight + 16
            radius: 14
            color: Theme.withAlpha(Theme.tertiaryAccent, 0.18)
            RowLayout {
                id: stripRow
                anchors.fill: parent
                anchors.margins: 8
                Icon { name: "sync_problem"; size: 18; color: Theme.tertiaryAccent }
                Text {
                    Layout.fillWidth: true
                    text: "本机投屏已停止，会议状态尚未同步"
                    maximumLineCount: 2
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    color: page.onStage
                    font: Theme.bodySmall.font
                }
                TextButton {
                    objectName: "meeting-screen-stop-retry"
                    text: "重试"
                    tone: Theme.inversePrimary
                    enabled: !page.meeting.busy
                    onClicked: page.meeting.retryScreenStop()
                }
            }
        }
        TransientNotice {
            objectName: "meeting-notice"
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: Math.min(520, page.width - 32)
            message: page.meeting.notice
            persistent: page.meeting.failed
            tone: page.meeting.failed ? Theme.inversePrimary : page.onStage
            iconName: page.meeting.failed ? "error_outline" : "info"
        }

        // --- Bottom ---
        Row {
            objectName: "meeting-failed-actions"
            visible: page.meeting.failed
            Layout.alignment: Qt.AlignHCenter
            spacing: 12
            FilledButton {
                objectName: "meeting-retry"
                visible: page.meeting.callActive
                enabled: page.meeting.retryEnabled
                iconName: "refresh"
                text: "重试连接"
                onClicked: page.meeting.retry()
            }
            FilledButton {
                objectName: "meeting-leave-options"
                visible: page.meeting.callActive
                tone: Theme.withAlpha(page.onStage, 0.16)
                contentTone: page.onStage
                text: "离开选项"
                onClicked: page.meeting.leave()
            }
            FilledButton {
                objectName: "meeting-close"
                visible: !page.meeting.callActive
                text: "关闭"
                onClicked: page.meeting.close()
            }
        }
        Item {
            id: controlSlot
            objectName: "meeting-control-bar"
            visible: !page.meeting.failed
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Math.min(620, page.width - 24)
            Layout.preferredHeight: childrenRect.height
            Loader {
                width: parent.width
                active: page.controls !== null
                sourceComponent: MeetingControlBar {
                    controls: page.controls
                    compact: page.compact
                    onStage: page.onStage
                }
            }
        }
    }

    // --- Overlays, later ones on top ---
    Loader {
        anchors.fill: parent
        active: page.controls !== null && page.controls.members.open
        sourceComponent: MeetingMembersOverlay { members: page.controls.members }
    }
    Loader {
        anchors.fill: parent
        active: page.controls !== null && page.controls.leaveOpen
        sourceComponent: MeetingLeaveOverlay { controls: page.controls }
    }
    Loader {
        active: page.controls !== null
        sourceComponent: MeetingSheets { controls: page.controls }
    }
    Loader {
        active: page.runner !== null
        sourceComponent: MeetingSpeakInvitationDialog { invitation: page.runner.speakInvitation }
    }

    Loader {
        anchors.fill: parent
        active: page.meeting.screenFullscreen
        sourceComponent: MeetingScreenViewer {
            userId: page.meeting.fullscreenUserId
            title: page.meeting.fullscreenTitle
            placeholder: page.meeting.fullscreenPaused ? "投屏已暂停" : "正在连接投屏画面…"
            feed: page.meeting.fullscreenFeed
            onClosed: page.meeting.closeFullscreen()
        }
    }
}
