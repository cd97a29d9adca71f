import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// "更多会员权益": the shown tier's features, three to a row, available ones first in the
// theme's primary colour, the others muted and marked for an upgrade. Nothing without any.
ColumnLayout {
    id: grid
    required property MembershipShowcaseState controller
    objectName: "membership-feature-cards"
    visible: controller.featureCards.count > 0
    spacing: 8

    Text {
        text: "更多会员权益"
        font: Theme.titleMedium.font
        color: Theme.text
    }
    Text {
        Layout.fillWidth: true
        text: "当前可用权益优先展示；未开放项目会明确标记。"
        wrapMode: Text.Wrap
        font: Theme.bodySmall.font
        color: Theme.secondaryText
    }
    Flow {
        id: flow
        Layout.fillWidth: true
        Layout.topMargin: 4
        spacing: 8
        readonly property real cardWidth: Math.floor((width - 16) / 3)
        Repeater {
            model: grid.controller.featureCards
            delegate: Rectangle {
                id: card
                required property string featureId
                required property string title
                required property bool available
                required property string statusWord
                required property string icon
                required property string accessibleLabel
                objectName: "membership-feature:" + featureId
                width: flow.cardWidth
                height: 136
                radius: 16
                color: available ? Theme.withAlpha(Theme.brand, 0.08) : Theme.surfaceContainerLow
                border.width: 1
                border.color: available ? Theme.withAlpha(Theme.brand, 0.24) : Theme.withAlpha(Theme.outlineVariant, 0.5)
                Accessible.role: Accessible.StaticText
                Accessible.name: accessibleLabel
                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 6
                    Rectangle {
                        Layout.alignment: Qt.AlignHCenter
                        implicitWidth: 34
                        implicitHeight: 34
                        radius: 10
                        color: card.available ? Theme.withAlpha(Theme.brand, 0.12) : Theme.withAlpha(Theme.text, 0.06)
                        Icon {
                            anchors.centerIn: parent
                            name: card.icon
                            size: 20
                            color: card.available ? Theme.brand : Theme.secondaryText
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        text: card.title
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        font: Theme.titleSmall.font
                        color: card.available ? Theme.text : Theme.secondaryText
                    }
                    Item { Layout.fillHeight: true }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        text: card.statusWord
                        font.family: Theme.labelSmall.font.family
                        font.pixelSize: Theme.labelSmall.font.pixelSize
                        font.weight: card.available ? Font.Bold : Font.Normal
                        color: card.available ? Theme.brand : Theme.secondaryText
                    }
                }
            }
        }
    }
}
