import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvena.Ui

// The membership summary: the tier's emblem, title and status line and the
// pill "查看权益"; a tap opens the membership page where the tab allows it.
T.AbstractButton {
    id: card
    objectName: "my-membership-card"
    required property MyPageState page
    enabled: page.membershipTappable
    hoverEnabled: enabled
    implicitHeight: 84
    implicitWidth: 280
    Accessible.name: page.membershipTitle

    background: Rectangle {
        radius: 20
        border.width: 0.75
        border.color: Theme.withAlpha(Theme.outlineVariant, 0.45)
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Theme.withAlpha(Theme.brand, Theme.dark ? 0.22 : 0.10) }
            GradientStop { position: 1; color: Theme.withAlpha(Theme.tertiaryAccent, Theme.dark ? 0.20 : 0.08) }
        }
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: card.down ? Theme.withAlpha(Theme.text, Theme.splashOpacity)
                 : card.hovered ? Theme.withAlpha(Theme.text, Theme.hoverOpacity) : "transparent"
        }
        FocusRing { visible: card.visualFocus }
    }

    leftPadding: 16
    rightPadding: 14
    contentItem: RowLayout {
        spacing: 12
        Rectangle {
            implicitWidth: 40
            implicitHeight: 40
            radius: 12
            color: Theme.withAlpha(Theme.surface, Theme.dark ? 0.35 : 0.85)
            Icon {
                anchors.centerIn: parent
                visible: card.page.membershipTier === "free"
                name: "workspace_premium"
                size: 22
                color: Theme.brand
            }
            MembershipEmblem {
                anchors.centerIn: parent
                visible: card.page.membershipTier !== "free"
                tier: card.page.membershipTier
                size: 24
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3
            Text {
                objectName: "my-membership-title"
                Layout.fillWidth: true
                text: card.page.membershipTitle
                elide: Text.ElideRight
                font.family: Theme.titleSmall.font.family
                font.pixelSize: 16
                font.weight: Font.Bold
                color: Theme.text
            }
            Text {
                objectName: "my-membership-subtitle"
                Layout.fillWidth: true
                text: card.page.membershipSubtitle
                elide: Text.ElideRight
                font.family: Theme.bodySmall.font.family
                font.pixelSize: 12
                color: Theme.secondaryText
            }
        }
        Rectangle {
            implicitWidth: pill.implicitWidth + 20
            implicitHeight: 28
            radius: 14
            color: Theme.withAlpha(Theme.brand, Theme.dark ? 0.24 : 0.12)
            Text {
                id: pill
                anchors.centerIn: parent
                text: "查看权益"
                font.family: Theme.labelMedium.font.family
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: Theme.brand
            }
        }
    }
    onClicked: page.openMembership()
}
