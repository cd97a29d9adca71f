import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// One draft of the attachment preview: its picture (or the icon of its
// kind), and under it the name and size of anything that is not a picture.
Item {
    id: card
    required property string name
    required property string kind
    required property string sizeLabel
    required property string label
    required property var thumbnail
    required property bool hasImage
    required property bool playable
    required property int index
    signal remove()

    objectName: "attachment-card-" + index
    width: 154
    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 6

        Rectangle {
            Layout.preferredWidth: 154
            Layout.preferredHeight: 108
            radius: 12
            color: Theme.withAlpha(Theme.brand, 0.08)
            border.width: 0.75
            border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
            clip: true

            FittedImage {
                anchors.fill: parent
                visible: card.hasImage
                image: card.thumbnail
                fit: FittedImage.Cover
                radius: 12
            }
            // A video's frame reads as a video by its play mark; without a
            // frame the kind's icon says it.
            Rectangle {
                objectName: "attachment-card-play-" + card.index
                anchors.centerIn: parent
                visible: card.playable && card.hasImage
                width: 40
                height: 40
                radius: 20
                color: Qt.rgba(0, 0, 0, 0.42)
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.6)
                Icon {
                    anchors.centerIn: parent
                    anchors.horizontalCenterOffset: 1
                    name: "play_arrow"
                    size: 28
                    color: "white"
                }
            }
            Icon {
                anchors.centerIn: parent
                visible: !card.hasImage
                name: card.kind === "image" ? "image" : card.kind === "video" ? "movie"
                    : card.kind === "audio" ? "music_note" : "description"
                size: 44
                color: Theme.brand
            }
            IconButton {
                objectName: "attachment-card-remove-" + card.index
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.margins: 2
                implicitWidth: 30
                implicitHeight: 30
                iconName: "close"
                tone: Theme.text
                tooltip: "移除"
                background: Rectangle {
                    radius: width / 2
                    color: Theme.withAlpha(Theme.surface, 0.85)
                }
                onClicked: card.remove()
            }
        }
        Text {
            Layout.fillWidth: true
            visible: card.kind !== "image"
            text: card.label
            wrapMode: Text.WrapAnywhere
            maximumLineCount: 2
            elide: Text.ElideRight
            font: Theme.labelMedium.font
            color: Theme.text
        }
        Text {
            Layout.fillWidth: true
            visible: card.kind !== "image"
            text: card.sizeLabel
            font: Theme.bodySmall.font
            color: Theme.secondaryText
        }
    }
}
