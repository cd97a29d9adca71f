import QtQuick
import Corvena.Ui

// The header of a safety form: the icon in its tile and the badge, then the
// title and the text, on a soft diagonal wash.
GradientFace {
    id: intro
    property string icon: "shield"
    property string title
    property string text
    property string badge
    implicitHeight: column.implicitHeight + 44
    implicitWidth: 360
    radius: 28
    startColor: Theme.withAlpha(Theme.brandContainer, 0.65)
    endColor: Theme.surfaceContainerLow

    Column {
        id: column
        x: 22
        y: 22
        width: parent.width - 44
        spacing: 12
        Item {
            width: parent.width
            height: 48
            Rectangle {
                width: 48
                height: 48
                radius: 18
                color: Theme.withAlpha(Theme.surface, 0.8)
                Icon {
                    anchors.centerIn: parent
                    name: intro.icon
                    size: 28
                    color: Theme.brand
                }
            }
            Rectangle {
                objectName: "safety-intro-badge"
                visible: intro.badge.length > 0
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: badgeText.implicitWidth + 20
                height: badgeText.implicitHeight + 8
                radius: height / 2
                color: Theme.withAlpha(Theme.brand, 0.08)
                Text {
                    id: badgeText
                    anchors.centerIn: parent
                    text: intro.badge
                    font.pixelSize: Theme.labelSmall.font.pixelSize
                    font.weight: Font.Bold
                    color: Theme.brand
                }
            }
        }
        Text {
            width: parent.width
            text: intro.title
            font: Theme.headlineMedium.font
            lineHeight: 1.25
            color: Theme.text
            wrapMode: Text.Wrap
        }
        Text {
            width: parent.width
            text: intro.text
            font: Theme.bodySmall.font
            lineHeight: 1.65
            color: Theme.secondaryText
            wrapMode: Text.Wrap
        }
    }
}
