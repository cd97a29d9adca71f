import QtQuick
import Corvena.Ui

// The boost's pill: the tier icon and the boost's name on the tier's fill.
// The feed card takes the regular size, the boost page the compact one.
Rectangle {
    id: badge
    property string tier
    property string name
    property string style
    property bool compact: false
    readonly property bool superTier: look.isSuper(tier, style)
    readonly property real iconSize: compact ? 11.5 : 12.5
    readonly property real padX: compact ? 7.5 : 9
    readonly property real padY: compact ? 3 : 4
    objectName: "post-boost-badge"
    implicitWidth: row.implicitWidth + 2 * padX
    implicitHeight: row.implicitHeight + 2 * padY
    radius: height / 2
    color: look.badgeFill
    border.width: 0.85
    border.color: look.badgeBorder
    Accessible.role: Accessible.StaticText
    Accessible.name: name

    BoostLook {
        id: look
        superTier: badge.superTier
        dark: Theme.dark
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4.5
        BoostTierIcon {
            anchors.verticalCenter: parent.verticalCenter
            superTier: badge.superTier
            color: look.badgeIcon
            size: badge.iconSize
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: badge.name
            color: look.badgeText
            font.family: Theme.labelSmall.font.family
            font.pixelSize: badge.compact ? 10.5 : 11
            font.weight: Font.DemiBold
            font.letterSpacing: badge.superTier ? 0.3 : 0.15
            lineHeight: 1.1
        }
    }
}
