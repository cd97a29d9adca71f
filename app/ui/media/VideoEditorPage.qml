import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtMultimedia
import Corvena.Ui

// The video editor over the whole window: the top bar, the preview stage,
// the timeline with its frames and the trim or cover slider, the chosen
// tool's panel and the five tool tabs. The player is this view's; every
// rule, and what the player does, is VideoEditorState's.
Rectangle {
    id: root
    objectName: "video-editor-page"
    required property VideoEditorState editor
    readonly property color accent: "#4F8CFF"
    readonly property color dim: Theme.withAlpha("#ffffff", 0.6)
    color: "#0B0D12"
    focus: true

    Keys.onEscapePressed: (event) => {
        event.accepted = true
        root.editor.close()
    }

    Connections {
        target: root.editor
        function onSeekRequested(positionMs) { player.setPosition(positionMs) }
        function onPlayRequested(playing) { playing ? player.play() : player.pause() }
        function onDiscardConfirmRequested() { discardDialog.open() }
    }

    MediaPlayer {
        id: player
        source: root.editor.playerSource
        videoOutput: output.item
        audioOutput: AudioOutput { volume: root.editor.volume }
        onMediaStatusChanged: {
            if (mediaStatus === MediaPlayer.LoadedMedia)
                root.editor.playerReadied()
        }
        onErrorOccurred: root.editor.playerFailed()
        onPositionChanged: root.editor.playerTick(player.position, player.playbackState === MediaPlayer.PlayingState)
        onPlaybackStateChanged: root.editor.playerTick(player.position, player.playbackState === MediaPlayer.PlayingState)
    }

    // Before the inspection: reading, or what went wrong.
    Column {
        anchors.centerIn: parent
        spacing: 14
        visible: root.editor.loading
        BusySpinner {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.editor.errorText.length === 0
            width: 36
            height: 36
            thickness: 3
            colour: "white"
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.editor.errorText.length === 0
            text: "正在读取视频…"
            font: Theme.bodyMedium.font
            color: root.dim
        }
        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.editor.errorText.length > 0
            name: "videocam_off"
            size: 44
            color: root.dim
        }
        Text {
            objectName: "video-editor-error"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.editor.errorText.length > 0
            text: root.editor.errorText
            font: Theme.bodyLarge.font
            color: "white"
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.editor.errorText.length > 0
            spacing: 12
            FilledButton {
                objectName: "video-editor-retry"
                text: "重试读取"
                tone: root.accent
                onClicked: root.editor.retry()
            }
            TextButton {
                objectName: "video-editor-leave"
                text: "返回并保留原片"
                tone: "white"
                onClicked: root.editor.confirmDiscard()
            }
        }
    }

    RowLayout {
        id: topBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 8
        height: 48
        spacing: 4
        IconButton {
            objectName: "video-editor-close"
            iconName: "close"
            tone: "white"
            tooltip: "返回"
            enabled: !root.editor.exporting
            onClicked: root.editor.close()
        }
        Text {
            Layout.fillWidth: true
            visible: !root.editor.loading
            text: "编辑"
            font: Theme.titleMedium.font
            color: "white"
        }
        FilledButton {
            objectName: "video-editor-done"
            visible: !root.editor.loading
            implicitHeight: 36
            implicitWidth: Math.max(72, implicitContentWidth + 32)
            tone: root.accent
            text: root.editor.doneLabel
            enabled: !root.editor.exporting
            onClicked: root.editor.save()
        }
    }

    ColumnLayout {
        visible: !root.editor.loading
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: topBar.bottom
        anchors.bottom: parent.bottom
        spacing: 0

        // The stage, at the turned frame's ratio.
        Item {
            id: stageArea
            Layout.fillWidth: true
            Layout.fillHeight: true
            Rectangle {
                id: stage
                objectName: "video-editor-stage"
                readonly property real ratio: root.editor.turnedRatio
                anchors.centerIn: parent
                width: Math.min(stageArea.width - 32, (stageArea.height - 24) * ratio)
                height: width / ratio
                radius: 14
                color: "black"
                clip: true

                VideoSurface {
                    id: output
                    outputName: "video-editor-output"
                    anchors.fill: parent
                    visible: root.editor.rotation === 0 && root.editor.playerReady
                }
                FittedImage {
                    objectName: "video-editor-still"
                    anchors.fill: parent
                    visible: root.editor.rotation === 0 && root.editor.showStill
                    image: root.editor.still
                    fit: FittedImage.Contain
                }
                Item {
                    objectName: "video-editor-rotated"
                    visible: root.editor.rotation !== 0
                    anchors.centerIn: parent
                    width: root.editor.rotation % 180 === 0 ? parent.width : parent.height
                    height: root.editor.rotation % 180 === 0 ? parent.height : parent.width
                    rotation: root.editor.rotation
                    FittedImage {
                        anchors.fill: parent
                        image: root.editor.still
                        fit: FittedImage.Cover
                    }
                }
                Icon {
                    anchors.centerIn: parent
                    visible: root.editor.rotation !== 0 && !root.editor.showStill
                    name: "rotate_right"
                    size: 40
                    color: Theme.withAlpha("#ffffff", 0.3)
                }
                VideoCropMask {
                    anchors.fill: parent
                    visible: root.editor.aspectRatio > 0
                    frameRatio: root.editor.turnedRatio
                    chosenRatio: root.editor.aspectRatio > 0 ? root.editor.aspectRatio : root.editor.turnedRatio
                }
                TapHandler {
                    enabled: root.editor.rotation === 0 && !root.editor.exporting
                    onTapped: root.editor.togglePlay()
                }
                Rectangle {
                    objectName: "video-editor-play"
                    anchors.centerIn: parent
                    width: 60
                    height: 60
                    radius: 30
                    color: Qt.rgba(0, 0, 0, 0.45)
                    opacity: !root.editor.playing && root.editor.rotation === 0 ? 1 : 0
                    visible: opacity > 0
                    Behavior on opacity { NumberAnimation { duration: Theme.motion(160) } }
                    Icon { anchors.centerIn: parent; name: "play_arrow"; size: 36; color: "white" }
                }
            }
            // The export, over the stage.
            Rectangle {
                objectName: "video-editor-export-overlay"
                anchors.fill: parent
                visible: root.editor.exporting
                color: Qt.rgba(0.04, 0.05, 0.07, 0.82)
                TapHandler {}
                Column {
                    anchors.centerIn: parent
                    spacing: 12
                    BusySpinner {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 40
                        height: 40
                        thickness: 3
                        colour: root.accent
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: root.editor.exportText
                        font: Theme.titleSmall.font
                        color: "white"
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "原视频在导出成功前保持不变"
                        font: Theme.bodySmall.font
                        color: root.dim
                    }
                    Button {
                        objectName: "video-editor-cancel-export"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "取消导出"
                        flat: true
                        palette.buttonText: "white"
                        background: Rectangle { radius: height / 2; color: "transparent"; border.width: 1; border.color: Theme.withAlpha("#ffffff", 0.4) }
                        onClicked: root.editor.cancelExport()
                    }
                }
            }
        }

        // What went wrong, while editing goes on.
        Rectangle {
            objectName: "video-editor-error-banner"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            visible: root.editor.errorText.length > 0
            implicitHeight: 40
            radius: 10
            color: "#4A1C22"
            Row {
                anchors.left: parent.left
                anchors.leftMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Icon { name: "info"; size: 18; color: "#FFB4AB"; anchors.verticalCenter: parent.verticalCenter }
                Text { text: root.editor.errorText; font: Theme.bodyMedium.font; color: "white"; anchors.verticalCenter: parent.verticalCenter }
            }
        }

        // The timeline.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 12
            spacing: 8
            RowLayout {
                Layout.fillWidth: true
                Repeater {
                    model: root.editor.timeLabels
                    Text {
                        required property string modelData
                        required property int index
                        Layout.fillWidth: true
                        horizontalAlignment: index === 0 ? Text.AlignLeft : index === 1 ? Text.AlignHCenter : Text.AlignRight
                        text: modelData
                        font.pixelSize: 12
                        color: index === 1 ? "white" : root.dim
                    }
                }
            }
            Item {
                objectName: "video-editor-strip"
                Layout.fillWidth: true
                Layout.preferredHeight: 52
                Rectangle {
                    id: stripClip
                    anchors.fill: parent
                    radius: 10
                    color: "#232836"
                    clip: true
                    Row {
                        anchors.fill: parent
                        Repeater {
                            model: root.editor.frames
                            Rectangle {
                                required property var modelData
                                width: stripClip.width / 8
                                height: stripClip.height
                                color: "#232836"
                                FittedImage {
                                    anchors.fill: parent
                                    image: parent.modelData
                                    fit: FittedImage.Cover
                                }
                            }
                        }
                    }
                    VideoRangeShade {
                        anchors.fill: parent
                        readonly property real length: Math.max(1, root.editor.durationMs)
                        coverMode: root.editor.tool === "cover"
                        start: root.editor.tool === "cover" ? 0 : root.editor.rangeStart / length
                        end: root.editor.tool === "cover" ? 1 : root.editor.rangeEnd / length
                        playhead: root.editor.playheadFraction
                    }
                }
            }
            Slider {
                id: coverSlider
                objectName: "video-editor-cover"
                Layout.fillWidth: true
                visible: root.editor.tool === "cover"
                enabled: !root.editor.exporting
                from: 0
                to: Math.max(1, root.editor.durationMs)
                value: Math.max(0, Math.min(root.editor.coverMs, root.editor.durationMs - 1))
                onMoved: root.editor.setCover(value)
                background: Rectangle {
                    x: coverSlider.leftPadding
                    y: coverSlider.topPadding + coverSlider.availableHeight / 2 - 1.5
                    width: coverSlider.availableWidth
                    height: 3
                    radius: 1.5
                    color: Theme.withAlpha("#ffffff", 0.18)
                    Rectangle { width: coverSlider.visualPosition * parent.width; height: 3; radius: 1.5; color: root.accent }
                }
                handle: Rectangle {
                    x: coverSlider.leftPadding + coverSlider.visualPosition * (coverSlider.availableWidth - width)
                    y: coverSlider.topPadding + coverSlider.availableHeight / 2 - 9
                    width: 18
                    height: 18
                    radius: 9
                    color: "white"
                }
            }
            RangeSlider {
                id: trimSlider
                objectName: "video-editor-trim"
                Layout.fillWidth: true
                visible: root.editor.tool !== "cover"
                enabled: !root.editor.exporting
                from: 0
                to: Math.max(1, root.editor.durationMs)
                first.value: root.editor.rangeStart
                second.value: root.editor.rangeEnd
                first.onMoved: root.editor.setTrim(first.value, root.editor.rangeEnd)
                second.onMoved: root.editor.setTrim(root.editor.rangeStart, second.value)
                background: Rectangle {
                    x: trimSlider.leftPadding
                    y: trimSlider.topPadding + trimSlider.availableHeight / 2 - 1.5
                    width: trimSlider.availableWidth
                    height: 3
                    radius: 1.5
                    color: Theme.withAlpha("#ffffff", 0.18)
                    Rectangle {
                        x: trimSlider.first.visualPosition * parent.width
                        width: (trimSlider.second.visualPosition - trimSlider.first.visualPosition) * parent.width
                        height: 3
                        radius: 1.5
                        color: root.accent
                    }
                }
                first.handle: Rectangle {
                    x: trimSlider.leftPadding + trimSlider.first.visualPosition * (trimSlider.availableWidth - width)
                    y: trimSlider.topPadding + trimSlider.availableHeight / 2 - 9
                    width: 18
                    height: 18
                    radius: 9
                    color: "white"
                }
                second.handle: Rectangle {
                    x: trimSlider.leftPadding + trimSlider.second.visualPosition * (trimSlider.availableWidth - width)
                    y: trimSlider.topPadding + trimSlider.availableHeight / 2 - 9
                    width: 18
                    height: 18
                    radius: 9
                    color: "white"
                }
            }
        }

        // The chosen tool's panel.
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            enabled: !root.editor.exporting
            Row {
                objectName: "video-editor-hint"
                anchors.left: parent.left
                anchors.leftMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                visible: root.editor.tool === "trim" || root.editor.tool === "cover"
                Icon {
                    name: root.editor.tool === "trim" ? "content_cut" : "image"
                    size: 18
                    color: root.dim
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: root.editor.tool === "trim" ? "拖动两端选择保留片段，预览会在片段内循环"
                                                      : "拖动滑块选择封面帧，发布后作为动态封面"
                    font.pixelSize: 13
                    color: root.dim
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            Flickable {
                anchors.fill: parent
                anchors.leftMargin: 20
                anchors.rightMargin: 20
                visible: root.editor.tool === "crop"
                contentWidth: chips.implicitWidth
                flickableDirection: Flickable.HorizontalFlick
                clip: true
                Row {
                    id: chips
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    Repeater {
                        model: root.editor.ratioChoices
                        Rectangle {
                            required property var modelData
                            required property int index
                            readonly property bool chosen: modelData.value === root.editor.aspectRatio
                            objectName: "video-editor-ratio-" + index
                            width: chipText.implicitWidth + 28
                            height: 32
                            radius: 16
                            color: chosen ? root.accent : Qt.rgba(1, 1, 1, 0.08)
                            Text { id: chipText; anchors.centerIn: parent; text: parent.modelData.label; font: Theme.labelMedium.font; color: "white" }
                            TapHandler { onTapped: root.editor.chooseRatio(parent.modelData.value) }
                        }
                    }
                }
            }
            Row {
                anchors.left: parent.left
                anchors.leftMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                spacing: 14
                visible: root.editor.tool === "rotate"
                Rectangle {
                    objectName: "video-editor-rotate"
                    width: rotateLabel.implicitWidth + 50
                    height: 36
                    radius: 18
                    color: Theme.withAlpha(root.accent, 0.22)
                    Row {
                        anchors.centerIn: parent
                        spacing: 6
                        Icon { name: "rotate_right"; size: 18; color: root.accent; anchors.verticalCenter: parent.verticalCenter }
                        Text { id: rotateLabel; text: "旋转 90°"; font: Theme.labelLarge.font; color: "white"; anchors.verticalCenter: parent.verticalCenter }
                    }
                    TapHandler { onTapped: root.editor.rotate() }
                }
                Text { text: root.editor.rotationText; font: Theme.bodyMedium.font; color: root.dim; anchors.verticalCenter: parent.verticalCenter }
            }
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 20
                anchors.rightMargin: 20
                visible: root.editor.tool === "sound"
                spacing: 8
                Icon {
                    name: root.editor.removeAudio ? "volume_off" : "graphic_eq"
                    size: 20
                    color: root.editor.removeAudio ? root.dim : root.accent
                }
                Text { Layout.fillWidth: true; text: root.editor.soundText; font: Theme.bodyMedium.font; color: "white" }
                Switch {
                    objectName: "video-editor-mute"
                    checked: root.editor.removeAudio
                    enabled: root.editor.hasAudio && !root.editor.exporting
                    onToggled: root.editor.setMuted(checked)
                }
            }
        }

        // The tool tabs.
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 68
            color: "#161A22"
            radius: 20
            Rectangle { anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom; height: 20; color: parent.color }
            RowLayout {
                anchors.fill: parent
                spacing: 0
                Repeater {
                    model: root.editor.tools
                    Item {
                        id: tab
                        required property var modelData
                        readonly property bool chosen: root.editor.tool === modelData.key
                        objectName: "video-editor-tool-" + modelData.key
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Column {
                            anchors.centerIn: parent
                            spacing: 2
                            Rectangle {
                                anchors.horizontalCenter: parent.horizontalCenter
                                width: 48
                                height: 30
                                radius: 15
                                color: tab.chosen ? Theme.withAlpha(root.accent, 0.22) : "transparent"
                                Behavior on color { ColorAnimation { duration: Theme.motion(160) } }
                                Icon { anchors.centerIn: parent; name: tab.modelData.icon; size: 22; color: tab.chosen ? root.accent : root.dim }
                            }
                            Text {
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: tab.modelData.label
                                font: Theme.labelSmall.font
                                color: tab.chosen ? "white" : root.dim
                            }
                        }
                        TapHandler {
                            enabled: !root.editor.exporting
                            onTapped: root.editor.tool = tab.modelData.key
                        }
                    }
                }
            }
        }
    }

    ConfirmDialog {
        id: discardDialog
        objectName: "video-editor-discard"
        title: "放弃本次编辑？"
        text: "原视频不会受影响。"
        cancelText: "继续编辑"
        actionText: "放弃"
        onAccepted: root.editor.confirmDiscard()
    }
}
