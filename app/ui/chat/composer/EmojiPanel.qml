import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// The panel under the composer: a 48 px bar (collapse, the mode pill, my
// stickers) over the emoji grid or the sticker half.
Rectangle {
    id: panel
    objectName: "emoji-panel"
    required property ChatComposerController composer
    // The sticker half; without it the half stays a placeholder.
    property StickerPanelState stickers: null
    property string linkOrigin
    color: Theme.surface

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
        }
        Item {
            Layout.fillWidth: true
            implicitHeight: 48
            IconButton {
                anchors.left: parent.left
                anchors.leftMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                iconName: "expand_more"
                tooltip: "收起"
                onClicked: panel.composer.togglePanel()
            }
            ComposerModePill {
                anchors.centerIn: parent
                stickers: panel.composer.stickerMode
                onPicked: (stickers) => panel.composer.setStickerMode(stickers)
            }
            IconButton {
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                iconName: "tune"
                tooltip: "我的贴纸"
                enabled: stickerHalf.item !== null
                onClicked: {
                    panel.composer.setStickerMode(true)
                    stickerHalf.item.openManagement()
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            GridView {
                id: grid
                objectName: "emoji-grid"
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                opacity: panel.composer.stickerMode ? 0 : 1
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: Theme.motion(190) } }
                readonly property int columns: Math.max(1, Math.ceil(width / 52))
                cellWidth: width / columns
                cellHeight: Math.min(52, cellWidth)
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: panel.composer.emojis
                delegate: Item {
                    id: cell
                    required property string modelData
                    objectName: "emoji-" + modelData
                    width: grid.cellWidth
                    height: grid.cellHeight
                    Rectangle {
                        anchors.centerIn: parent
                        width: 44
                        height: 44
                        radius: 12
                        color: hover.hovered ? Theme.withAlpha(Theme.text, Theme.hoverOpacity * 1.5) : "transparent"
                    }
                    Text {
                        anchors.centerIn: parent
                        text: cell.modelData
                        font: Theme.emojiGlyph.font
                        renderType: Text.QtRendering
                    }
                    HoverHandler { id: hover }
                    TapHandler { onTapped: panel.composer.insertEmoji(cell.modelData) }
                    Accessible.role: Accessible.Button
                    Accessible.name: cell.modelData
                }
            }

            Loader {
                id: stickerHalf
                anchors.fill: parent
                active: panel.stickers !== null
                opacity: panel.composer.stickerMode ? 1 : 0
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: Theme.motion(190) } }
                sourceComponent: StickerPanel {
                    panelState: panel.stickers
                    linkOrigin: panel.linkOrigin
                }
            }
        }
    }
}
