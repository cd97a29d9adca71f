import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvena.Ui

// One listed group: its avatar, name, handle and member pills and
// description; beside the texts in one column, above them otherwise.
T.AbstractButton {
    id: card
    required property string groupId
    required property string name
    required property string handle
    required property string description
    required property string members
    required property string avatarUrl
    property var repository: null
    property bool horizontal: false
    signal opened(string id)

    objectName: "group-discovery-card-" + groupId
    hoverEnabled: true
    padding: 16
    Accessible.name: name
    onClicked: opened(groupId)

    background: Rectangle {
        radius: 18
        color: card.hovered ? Qt.tint(Theme.surface, Theme.withAlpha(Theme.text, Theme.hoverOpacity)) : Theme.surface
        border.width: 0.75
        border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
        FocusRing { cornerRadius: 18; visible: card.visualFocus }
    }

    contentItem: Item {
        GridLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            columns: card.horizontal ? 2 : 1
            columnSpacing: 14
            rowSpacing: 8
            Item {
                Layout.alignment: Qt.AlignTop
                implicitWidth: 52
                implicitHeight: 52
                Rectangle {
                    anchors.fill: parent
                    radius: 14
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: Theme.avatarFaceStart }
                        GradientStop { position: 1; color: Theme.avatarFaceEnd }
                    }
                    Icon { anchors.centerIn: parent; name: "groups"; size: 26; color: "white" }
                }
                SocialImageView {
                    anchors.fill: parent
                    visible: card.avatarUrl.length > 0
                    source: card.avatarUrl
                    repository: card.repository
                    avatar: true
                    radius: 14
                    edge: 52
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 8
                Text {
                    Layout.fillWidth: true
                    text: card.name
                    wrapMode: Text.Wrap
                    maximumLineCount: card.horizontal ? 2 : 4
                    elide: Text.ElideRight
                    font.family: Theme.titleMedium.font.family
                    font.pixelSize: Theme.titleMedium.font.pixelSize
                    font.weight: Font.Bold
                    color: Theme.text
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: 6
                    Repeater {
                        model: [card.handle.length > 0 ? ["alternate_email", card.handle] : null,
                                card.members.length > 0 ? ["people", card.members] : null].filter(x => x !== null)
                        Rectangle {
                            id: pillBox
                            required property var modelData
                            height: 24
                            width: Math.min(pill.implicitWidth + 20, card.availableWidth)
                            radius: 12
                            color: Theme.withAlpha(Theme.brand, 0.1)
                            RowLayout {
                                id: pill
                                anchors.centerIn: parent
                                width: parent.width - 20
                                spacing: 4
                                Icon { name: pillBox.modelData[0]; size: 13; color: Theme.brand }
                                Text {
                                    Layout.fillWidth: true
                                    text: pillBox.modelData[1]
                                    elide: Text.ElideRight
                                    font: Theme.labelSmall.font
                                    color: Theme.brand
                                }
                            }
                        }
                    }
                }
                Text {
                    Layout.fillWidth: true
                    visible: card.description.length > 0
                    text: card.description
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font: Theme.bodySmall.font
                    color: Theme.secondaryText
                }
            }
        }
    }
}
