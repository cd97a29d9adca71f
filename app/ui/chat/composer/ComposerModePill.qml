import QtQuick
import Corvena.Ui

// Two halves, "Emoji" and "贴纸", with a thumb under the chosen one.
Rectangle {
    id: pill
    objectName: "composer-mode-pill"
    property bool stickers: false
    signal picked(bool stickers)

    implicitWidth: 152
    implicitHeight: 36
    radius: height / 2
    color: Theme.withAlpha(Theme.inputFill, Theme.inputFillOpacity)

    Rectangle {
        id: thumb
        y: 3
        x: pill.stickers ? pill.width / 2 : 3
        width: pill.width / 2 - 3
        height: pill.height - 6
        radius: height / 2
        color: Theme.surface
        border.width: 0.75
        border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
        Behavior on x { NumberAnimation { duration: Theme.motion(200); easing.type: Easing.OutCubic } }
    }
    Repeater {
        model: [ { label: "Emoji", value: false }, { label: "贴纸", value: true } ]
        delegate: Item {
            required property var modelData
            required property int index
            objectName: "composer-mode-" + (modelData.value ? "stickers" : "emoji")
            x: index * pill.width / 2
            width: pill.width / 2
            height: pill.height
            Text {
                anchors.centerIn: parent
                text: parent.modelData.label
                font: parent.modelData.value === pill.stickers ? Theme.segmentLabelSelected.font : Theme.segmentLabel.font
                color: parent.modelData.value === pill.stickers ? Theme.text : Theme.secondaryText
            }
            TapHandler { onTapped: if (parent.modelData.value !== pill.stickers) pill.picked(parent.modelData.value) }
        }
    }
}
