import QtQuick
import Corvena.Ui

// The tier's verified seal with a white check. The two higher tiers breathe: a ring and a
// glow, a small bob and a light band sweeping across the seal once per period; they stand
// still in the background, under reduced motion and on a page that is not shown.
Item {
    id: emblem
    property string tier: "plus"
    property real size: 18
    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    Accessible.ignored: true

    readonly property MembershipEmblemState controller: emblemState
    MembershipEmblemState {
        id: emblemState
        tier: emblem.tier
        size: emblem.size
        foreground: Qt.application.state === Qt.ApplicationActive
        reducedMotion: Theme.reducedMotion
        shownInTree: emblem.visible
    }

    // v runs 0 → 1 once per period; s = sin(2πv) while it runs. Stepped about ten times a
    // second, and only while the seal is seen in an active window: a slow breath looks the same.
    readonly property real phase: motion.phase
    readonly property real wave: motion.running ? Math.sin(2 * Math.PI * phase) : 0
    TickedMotion {
        id: motion
        target: emblem
        period: 2400
        running: emblemState.animates
    }

    Item {
        id: body
        width: emblem.size
        height: emblem.size
        y: emblem.wave * emblemState.bobAmplitude

        // Glow: a few soft discs, drawn by the software renderer too.
        Repeater {
            model: emblemState.lively ? 3 : 0
            Rectangle {
                required property int index
                readonly property real grow: emblem.size * (0.03 + 0.12 * (index + 1))
                anchors.centerIn: parent
                width: emblem.size + grow * 2
                height: width
                radius: width / 2
                color: emblemState.color
                opacity: (emblemState.glowOpacity + 0.06 * emblem.wave) / (index + 2)
            }
        }
        Rectangle {
            visible: emblemState.lively
            anchors.fill: parent
            radius: width / 2
            color: "transparent"
            border.width: 1
            border.color: emblemState.color
            opacity: 0.4 + 0.15 * emblem.wave
        }
        Icon {
            id: seal
            objectName: "membership-emblem-seal"
            anchors.centerIn: parent
            name: "verified"
            size: emblem.size
            color: emblemState.color
        }
        // The shimmer: the seal again in the light colour, seen through a moving band.
        Item {
            id: band
            visible: motion.running
            clip: true
            width: emblem.size * 0.32
            height: emblem.size
            x: (6 * emblem.phase - 2.5) * emblem.size / 2
            Icon {
                x: -band.x
                name: "verified"
                size: emblem.size
                color: emblemState.shimmerColor
            }
        }
        Icon {
            anchors.centerIn: parent
            name: "check"
            size: emblem.size * 0.6
            color: "white"
            font.weight: Font.Black
        }
    }
}
