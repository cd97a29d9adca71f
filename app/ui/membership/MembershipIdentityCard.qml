import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// How the user's name would look with the tier: the tier's gradient with its backdrop,
// the headline and description, the emblem (or the free tier's shield) and the identity
// row with the avatar, the name and the tier's pill.
Rectangle {
    id: card
    required property MembershipShowcaseState controller
    objectName: "membership-identity-card"
    implicitHeight: content.implicitHeight + 44
    radius: 24
    clip: true
    gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: card.controller.gradientStart }
        GradientStop { position: 1; color: card.controller.gradientEnd }
    }
    Accessible.role: Accessible.StaticText
    Accessible.name: controller.cardAccessibleName

    MembershipBackdrop {
        anchors.fill: parent
        color: card.controller.highlight
    }

    ColumnLayout {
        id: content
        x: 22
        y: 22
        width: card.width - 44
        spacing: 0
        Text {
            text: "CORVENA  /  MEMBERSHIP"
            font.family: Theme.labelSmall.font.family
            font.pixelSize: 10
            font.weight: Font.Bold
            font.letterSpacing: 1
            color: card.controller.highlight
            Accessible.ignored: true
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 16
            spacing: 12
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 10
                Text {
                    objectName: "membership-card-headline"
                    Layout.fillWidth: true
                    text: card.controller.headline
                    wrapMode: Text.Wrap
                    font.family: Theme.headlineSmall.font.family
                    font.pixelSize: 23
                    font.weight: Font.Bold
                    lineHeight: 1.3
                    color: "white"
                    Accessible.ignored: true
                }
                Text {
                    Layout.fillWidth: true
                    text: card.controller.cardDescription
                    wrapMode: Text.Wrap
                    font.family: Theme.bodySmall.font.family
                    font.pixelSize: 12
                    lineHeight: 1.5
                    color: card.controller.descriptionColor
                    Accessible.ignored: true
                }
            }
            Icon {
                objectName: "membership-card-shield"
                visible: card.controller.free && card.controller.cardMarkSize > 0
                name: "shield"
                size: 62
                color: card.controller.highlight
            }
            MembershipEmblem {
                objectName: "membership-card-emblem"
                visible: !card.controller.free && card.controller.cardMarkSize > 0
                tier: card.controller.tierId
                size: Math.max(1, card.controller.cardMarkSize)
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 20
            Layout.bottomMargin: 16
            implicitHeight: 1
            color: Qt.rgba(1, 1, 1, 0.13)
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 11
            AppAvatar {
                size: 38
                label: card.controller.avatarLabel
                userId: card.controller.accountId
                avatarUrl: card.controller.avatarUrl
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    Text {
                        objectName: "membership-card-name"
                        Layout.fillWidth: implicitWidth > parent.width - 22
                        text: card.controller.accountName
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.family: Theme.titleSmall.font.family
                        font.pixelSize: Theme.titleSmall.font.pixelSize
                        font.weight: Font.Bold
                        color: "white"
                        Accessible.ignored: true
                    }
                    MembershipEmblem {
                        visible: !card.controller.free
                        tier: card.controller.tierId
                        size: 16
                    }
                    Item { Layout.fillWidth: true }
                }
                Text {
                    Layout.fillWidth: true
                    text: card.controller.statusLine
                    wrapMode: Text.Wrap
                    font.family: Theme.bodySmall.font.family
                    font.pixelSize: 11
                    lineHeight: 1.4
                    color: card.controller.highlight
                    Accessible.ignored: true
                }
            }
            MembershipPill {
                objectName: "membership-card-pill"
                visible: card.controller.showPill
                text: card.controller.paletteLabel
                textColor: card.controller.highlight
                background: Qt.rgba(1, 1, 1, 0.1)
            }
        }
    }
}
