import QtQuick
import Corvena.Ui

// One of the inbox's two filters, with an optional count badge.
Rectangle {
    id: pill
    property string label
    property bool selected: false
    property string badge: ""
    signal tapped()

    implicitHeight: 34
    implicitWidth: row.implicitWidth + 28
    radius: height / 2
    opacity: enabled ? 1 : 0.5
    color: selected ? Theme.withAlpha(Theme.brand, Theme.dark ? 0.22 : 0.12)
         : hover.hovered && enabled ? Theme.withAlpha(Theme.text, Theme.hoverOpacity) : "transparent"
    border.width: 1
    border.color: selected ? Theme.withAlpha(Theme.brand, 0.55) : Theme.withAlpha(Theme.hairline, 0.6)
    Behavior on color { ColorAnimation { duration: Theme.motion(160) } }

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.checked: selected
    activeFocusOnTab: enabled
    Keys.onSpacePressed: if (enabled) pill.tapped()
    Keys.onReturnPressed: if (enabled) pill.tapped()

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: pill.label
            font.pixelSize: Theme.labelLarge.font.pixelSize
            font.weight: pill.selected ? Font.Bold : Font.DemiBold
            color: pill.selected ? Theme.brand : Theme.secondaryText
        }
        Rectangle {
            visible: pill.badge.length > 0
            anchors.verticalCenter: parent.verticalCenter
            height: 18
            width: Math.max(18, badgeText.implicitWidth + 10)
            radius: 9
            color: Theme.unreadBadge
            Text {
                id: badgeText
                anchors.centerIn: parent
                text: pill.badge
                font.pixelSize: Theme.labelSmall.font.pixelSize
                font.weight: Font.Bold
                color: Theme.onUnreadBadge
            }
        }
    }
    FocusRing {
        cornerRadius: pill.radius
        visible: pill.activeFocus
    }
    HoverHandler {
        id: hover
        cursorShape: pill.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
    TapHandler {
        enabled: pill.enabled
        onTapped: pill.tapped()
    }
}
