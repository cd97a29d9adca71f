import QtQuick
import Corvena.Ui

// One participant of the meeting grid: camera video or avatar, the hand and
// share badges and the name bar. Every value comes from the page's model.
Item {
    id: tile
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
    property bool compact: false
    property bool tiny: false
    property real radius: 20
    property real avatarSize: 48
    // The stage's colours: a meeting is dark in both themes.
    property color stageColor: Theme.inverseSurface
    property color stageText: Theme.onInverseSurface
    signal tapped(int row)

    objectName: "meeting-tile-" + userId
    readonly property color speakingGreen: Theme.onlineDot
    readonly property color handAmber: Theme.tertiaryAccent
    readonly property real borderWidth: speaking ? (compact ? 1.8 : 2.2) : handRaised ? (compact ? 1.3 : 1.6) : 0.9

    Rectangle {
        id: frame
        anchors.fill: parent
        radius: tile.radius
        clip: true
        color: tile.showsVideo ? "black" : tile.stageColor
        border.width: tile.borderWidth
        border.color: tile.speaking ? tile.speakingGreen
                    : tile.handRaised ? Theme.withAlpha(tile.handAmber, 0.82)
                    : Theme.withAlpha(tile.stageText, 0.09)
        Behavior on border.color { ColorAnimation { duration: Theme.motion(180); easing.type: Easing.OutCubic } }
        gradient: tile.showsVideo ? null : backdrop
        Gradient {
            id: backdrop
            orientation: Gradient.Vertical
            GradientStop { position: 0; color: Qt.tint(tile.stageColor, Theme.withAlpha(tile.speaking ? tile.speakingGreen : tile.accent, 0.22)) }
            GradientStop { position: 1; color: Qt.darker(tile.stageColor, 1.15) }
        }

        CallVideoView {
            objectName: "meeting-tile-video-" + tile.userId
            anchors.fill: parent
            anchors.margins: tile.borderWidth
            visible: tile.showsVideo
            feed: tile.feed
        }

        // The avatar, lifted a little above the name bar.
        Rectangle {
            visible: !tile.showsVideo
            anchors.centerIn: parent
            anchors.verticalCenterOffset: -10
            width: tile.avatarSize + (tile.speaking ? 7 : 0)
            height: width
            radius: width / 2
            color: "transparent"
            border.width: tile.speaking ? 1.8 : 0
            border.color: tile.speakingGreen
            Behavior on width { NumberAnimation { duration: Theme.motion(180) } }
            Rectangle {
                anchors.centerIn: parent
                width: tile.avatarSize
                height: width
                radius: width / 2
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Theme.avatarFaceStart }
                    GradientStop { position: 1; color: Theme.avatarFaceEnd }
                }
                Text {
                    anchors.centerIn: parent
                    text: tile.avatarLetter
                    color: Theme.onAvatarFace
                    font.family: Theme.titleMedium.font.family
                    font.pixelSize: Math.round(tile.avatarSize * 0.36)
                    font.weight: Font.DemiBold
                }
            }
        }

        // Hand badge, top left.
        Rectangle {
            visible: tile.handRaised && !tile.sharing
            x: 8
            y: 8
            height: 22
            width: handRow.implicitWidth + 12
            radius: 11
            color: Theme.withAlpha(tile.handAmber, 0.9)
            Row {
                id: handRow
                anchors.centerIn: parent
                spacing: 3
                Icon { name: "back_hand"; size: 13; color: tile.stageColor }
                Text {
                    visible: !tile.tiny
                    text: "举手"
                    color: tile.stageColor
                    font: Theme.labelSmall.font
                }
            }
        }

        // Sharing badge across the top, or the expand mark of a video tile.
        Rectangle {
            visible: tile.sharing
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 8
            height: 24
            radius: 12
            color: Theme.withAlpha(tile.stageColor, 0.72)
            Row {
                anchors.centerIn: parent
                spacing: 4
                width: Math.min(implicitWidth, parent.width - 12)
                Icon { name: "screen_share"; size: 14; color: Theme.onlineDot }
                Text {
                    text: tile.tiny ? "投屏" : "投屏中 · 点击观看"
                    color: tile.stageText
                    font: Theme.labelSmall.font
                    elide: Text.ElideRight
                }
            }
        }
        Rectangle {
            visible: !tile.sharing && tile.showsVideo && !tile.compact
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 8
            width: 26
            height: 26
            radius: 13
            color: Theme.withAlpha(tile.stageColor, 0.6)
            Icon { anchors.centerIn: parent; name: "open_in_full"; size: 14; color: tile.stageText }
        }

        // Name bar.
        Rectangle {
            objectName: "meeting-tile-name-" + tile.userId
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            anchors.margins: 8
            width: Math.min(parent.width - 16, nameRow.implicitWidth + 16)
            height: 24
            radius: 12
            color: Theme.withAlpha(tile.stageColor, 0.66)
            border.width: tile.speaking ? 1 : 0
            border.color: tile.speakingGreen
            Row {
                id: nameRow
                anchors.verticalCenter: parent.verticalCenter
                x: 8
                spacing: 4
                width: Math.min(implicitWidth, parent.width - 16)
                Icon {
                    visible: tile.connected
                    name: tile.muted ? "mic_off" : "mic"
                    size: 14
                    color: tile.muted ? Theme.danger : tile.speakingGreen
                }
                BusySpinner {
                    visible: !tile.connected
                    width: 12
                    height: 12
                    colour: tile.handAmber
                    thickness: 2
                }
                Text {
                    text: tile.name
                    color: tile.stageText
                    font: Theme.labelMedium.font
                    elide: Text.ElideRight
                    width: Math.min(implicitWidth, tile.width - 80)
                }
                Rectangle {
                    visible: !tile.tiny && tile.host
                    width: hostText.implicitWidth + 10
                    height: 16
                    radius: 8
                    anchors.verticalCenter: parent.verticalCenter
                    color: Theme.brand
                    Text { id: hostText; anchors.centerIn: parent; text: "主持"; color: Theme.onBrand; font: Theme.labelSmall.font }
                }
                Icon {
                    visible: !tile.tiny && !tile.host && tile.sharing
                    name: "screen_share"
                    size: 14
                    color: Theme.onlineDot
                }
                Icon {
                    visible: !tile.tiny && !tile.host && !tile.sharing && tile.canSpeak
                    name: "record_voice_over"
                    size: 14
                    color: Theme.onlineDot
                    HoverHandler { id: stageHover }
                    HintToolTip { visible: stageHover.hovered; text: "已上麦" }
                }
            }
        }
    }

    TapHandler {
        cursorShape: Qt.PointingHandCursor
        onTapped: tile.tapped(tile.index)
    }
}
