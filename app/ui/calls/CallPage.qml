import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// The one-to-one call: the stage full size, or the small floating window
// when minimised. Every rule is CallPageState's; this only lays it out.
Item {
    id: page
    objectName: "call-page"
    required property CallPageState call
    readonly property bool tall: height >= 500
    // A call is dark in both themes.
    readonly property color stageColor: Theme.dark ? Theme.background : Theme.inverseSurface
    readonly property color onStage: Theme.dark ? Theme.text : Theme.onInverseSurface

    Component.onCompleted: page.call.begin()
    Keys.onEscapePressed: page.call.back()

    // --- Full stage ---
    Rectangle {
        id: stage
        objectName: "call-stage"
        anchors.fill: parent
        visible: !page.call.minimized
        gradient: Gradient {
            orientation: Gradient.Vertical
            GradientStop { position: 0; color: Qt.darker(page.stageColor, 1.05) }
            GradientStop { position: 1; color: Qt.tint(page.stageColor, Theme.withAlpha(Theme.brand, 0.22)) }
        }

        CallVideoView {
            objectName: "call-remote-video"
            anchors.fill: parent
            visible: page.call.remoteVideoShown
            feed: page.call.remoteFeed
        }
        Rectangle {
            anchors.fill: parent
            visible: page.call.remoteVideoShown
            gradient: Gradient {
                GradientStop { position: 0; color: Theme.withAlpha(page.stageColor, 0.55) }
                GradientStop { position: 0.3; color: "transparent" }
                GradientStop { position: 0.7; color: "transparent" }
                GradientStop { position: 1; color: Theme.withAlpha(page.stageColor, 0.65) }
            }
        }

        IconButton {
            objectName: "call-minimize"
            visible: !page.call.failed
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.margins: 12
            iconName: "keyboard_arrow_down"
            tone: page.onStage
            tooltip: "收起通话"
            onClicked: page.call.minimize()
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.topMargin: page.tall ? 24 : 8
            anchors.bottomMargin: page.tall ? 28 : 12
            anchors.leftMargin: 24
            anchors.rightMargin: 24
            spacing: 0

            Row {
                Layout.alignment: Qt.AlignHCenter
                spacing: 6
                Icon { name: "call"; size: 14; color: Theme.withAlpha(page.onStage, 0.7) }
                Text {
                    text: "CORVENA"
                    color: Theme.withAlpha(page.onStage, 0.7)
                    font.family: Theme.labelSmall.font.family
                    font.pixelSize: Theme.labelSmall.font.pixelSize
                    font.letterSpacing: 3
                }
            }
            Item { Layout.preferredHeight: page.tall ? 16 : 6 }
            Text {
                objectName: "call-title"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: page.call.title
                elide: Text.ElideRight
                maximumLineCount: 1
                color: page.onStage
                font: Theme.headlineSmall.font
            }
            Text {
                id: statusLine
                objectName: "call-status"
                Layout.fillWidth: true
                Layout.topMargin: 8
                horizontalAlignment: Text.AlignHCenter
                text: page.call.status
                color: Theme.withAlpha(page.onStage, 0.78)
                font: Theme.bodyMedium.font
                Behavior on text {
                    SequentialAnimation {
                        NumberAnimation { target: statusLine; property: "opacity"; to: 0; duration: 100 }
                        PropertyAction {}
                        NumberAnimation { target: statusLine; property: "opacity"; to: 1; duration: 100 }
                    }
                }
            }
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                UserAvatar {
                    anchors.centerIn: parent
                    visible: !page.call.remoteVideoShown
                    size: page.tall ? 128 : 84
                    name: page.call.title
                    avatarUrl: page.call.peerAvatarUrl
                }
            }
            TransientNotice {
                objectName: "call-notice"
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: Math.min(460, page.width - 48)
                Layout.bottomMargin: 12
                message: page.call.notice
                persistent: page.call.failed
                tone: page.call.failed ? Theme.inversePrimary : page.onStage
                iconName: page.call.failed ? "error_outline" : "info"
            }
            Rectangle {
                objectName: "call-controls"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: Math.min(460, page.width - 48)
                Layout.preferredHeight: controlsColumn.implicitHeight + 36
                radius: 32
                color: Theme.withAlpha(page.onStage, 0.08)
                border.color: Theme.withAlpha(page.onStage, 0.12)

                Column {
                    id: controlsColumn
                    anchors.centerIn: parent
                    spacing: 16

                    // The call failed: only closing is left.
                    FilledButton {
                        objectName: "call-close"
                        visible: page.call.controls === "failed"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "关闭"
                        onClicked: page.call.close()
                    }
                    Row {
                        visible: page.call.controls === "incoming"
                        spacing: 72
                        anchors.horizontalCenter: parent.horizontalCenter
                        CallButton {
                            objectName: "call-reject"
                            icon: "call_end"
                            label: "拒绝"
                            filled: true
                            fill: Theme.danger
                            onTapped: page.call.reject()
                        }
                        CallButton {
                            objectName: "call-accept"
                            icon: page.call.video ? "videocam" : "call"
                            label: "接听"
                            filled: true
                            fill: Theme.onlineDot
                            onTapped: page.call.accept()
                        }
                    }
                    Flow {
                        visible: page.call.controls === "video" && page.call.accepted
                        width: 4 * 56 + 3 * 18
                        spacing: 18
                        anchors.horizontalCenter: parent.horizontalCenter
                        CallButton {
                            objectName: page.call.controls === "video" ? "call-microphone" : "call-microphone-video"
                            icon: page.call.microphoneMuted ? "mic_off" : "mic"
                            label: page.call.microphoneMuted ? "取消静音" : "静音"
                            selected: page.call.microphoneMuted
                            available: page.call.controlsEnabled
                            onTapped: page.call.toggleMicrophone()
                        }
                        CallButton {
                            objectName: page.call.controls === "video" ? "call-speaker" : "call-speaker-video"
                            icon: page.call.speakerOn ? "volume_up" : "hearing"
                            label: "扬声器"
                            selected: page.call.speakerOn
                            available: page.call.controlsEnabled
                            onTapped: page.call.toggleSpeaker()
                        }
                        CallButton {
                            objectName: "call-camera"
                            icon: page.call.cameraOn ? "videocam" : "videocam_off"
                            label: "摄像头"
                            selected: page.call.cameraOn
                            available: page.call.controlsEnabled
                            onTapped: page.call.toggleCamera()
                        }
                        CallButton {
                            objectName: "call-flip"
                            icon: "flip_camera_ios"
                            label: "翻转"
                            available: page.call.controlsEnabled && page.call.cameraOn
                            onTapped: page.call.flipCamera()
                        }
                    }
                    CallButton {
                        objectName: page.call.controls === "video" ? "call-end" : "call-end-video"
                        visible: page.call.controls === "video"
                        anchors.horizontalCenter: parent.horizontalCenter
                        icon: "call_end"
                        label: page.call.endLabel
                        filled: true
                        fill: Theme.danger
                        onTapped: page.call.endCall()
                    }
                    Row {
                        visible: page.call.controls === "voice"
                        spacing: 40
                        anchors.horizontalCenter: parent.horizontalCenter
                        CallButton {
                            objectName: page.call.controls === "voice" ? "call-microphone" : "call-microphone-voice"
                            icon: page.call.microphoneMuted ? "mic_off" : "mic"
                            label: page.call.microphoneMuted ? "取消静音" : "静音"
                            selected: page.call.microphoneMuted
                            available: page.call.controlsEnabled
                            onTapped: page.call.toggleMicrophone()
                        }
                        CallButton {
                            objectName: page.call.controls === "voice" ? "call-end" : "call-end-voice"
                            icon: "call_end"
                            label: "挂断"
                            filled: true
                            fill: Theme.danger
                            onTapped: page.call.endCall()
                        }
                        CallButton {
                            objectName: page.call.controls === "voice" ? "call-speaker" : "call-speaker-voice"
                            icon: page.call.speakerOn ? "volume_up" : "hearing"
                            label: "扬声器"
                            selected: page.call.speakerOn
                            available: page.call.controlsEnabled
                            onTapped: page.call.toggleSpeaker()
                        }
                    }
                }
            }
        }

        CallVideoView {
            objectName: "call-local-preview"
            visible: page.call.localPreviewShown
            width: 96
            height: 136
            anchors.right: parent.right
            anchors.rightMargin: 18
            anchors.top: parent.top
            anchors.topMargin: 152
            feed: page.call.localFeed
            mirrored: true
            radius: 20
        }
    }

    // --- Minimised window ---
    Rectangle {
        id: mini
        objectName: "call-mini-restore"
        anchors.fill: parent
        visible: page.call.minimized
        radius: 22
        clip: true
        color: page.stageColor
        Accessible.role: Accessible.Button
        Accessible.name: page.call.miniAccessibleName
        Accessible.onPressAction: page.call.restore()

        CallVideoView {
            objectName: "call-mini-video"
            anchors.fill: parent
            visible: page.call.miniRemoteVideoShown
            feed: page.call.remoteFeed
            radius: mini.radius
        }
        UserAvatar {
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.verticalCenter: parent.verticalCenter
            anchors.verticalCenterOffset: -12
            visible: !page.call.miniRemoteVideoShown
            size: page.call.video ? 46 : 38
            name: page.call.title
            avatarUrl: page.call.peerAvatarUrl
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            // Tall enough to take the card's whole corner radius, so the shade
            // follows the rounded corners.
            height: 2 * mini.radius
            radius: mini.radius
            gradient: Gradient {
                GradientStop { position: 0.4; color: "transparent" }
                GradientStop { position: 1; color: Theme.withAlpha(page.stageColor, 0.9) }
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 6
                spacing: 3
                Icon {
                    name: page.call.video ? "videocam" : "call"
                    size: 12
                    color: page.onStage
                }
                Text {
                    objectName: "call-mini-clock"
                    text: page.call.clock
                    color: page.onStage
                    font.pixelSize: 11
                }
            }
        }
        Icon {
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 4
            name: "open_in_full"
            size: 13
            color: Theme.withAlpha(page.onStage, 0.8)
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: page.call.restore()
        }
    }
}
