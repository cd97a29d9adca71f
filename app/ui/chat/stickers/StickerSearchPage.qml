import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "查找当前贴纸": the section's stickers whose emoji holds the typed text.
StickerPageFrame {
    id: page
    property QtObject repository: null
    property var stickers: []
    signal chosen(var sticker)

    objectName: "sticker-search-page"
    title: "查找当前贴纸"

    StickerSearchState {
        id: search
        stickers: page.stickers
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        anchors.topMargin: 0
        spacing: 12
        FilledTextField {
            id: field
            objectName: "sticker-search-field"
            Layout.fillWidth: true
            leadingIcon: "search"
            placeholderText: "输入对应 Emoji"
            maximumLength: 20
            focus: true
            onTextChanged: search.query = text
            Component.onCompleted: forceActiveFocus()
        }
        GridView {
            id: grid
            objectName: "sticker-search-grid"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: search.matches.count > 0
            clip: true
            readonly property int columns: Math.max(1, Math.ceil(width / 100))
            cellWidth: width / columns
            cellHeight: cellWidth
            model: search.matches
            delegate: StickerCell {
                sticker: model.sticker
                width: grid.cellWidth
                height: grid.cellHeight
                repository: page.repository
                onChosen: (chosen) => {
                    page.close()
                    page.chosen(chosen)
                }
            }
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.fillHeight: true
            visible: search.matches.count === 0
            verticalAlignment: Text.AlignVCenter
            text: "这组中没有匹配的贴纸"
            font: Theme.bodyMedium.font
            color: Theme.secondaryText
        }
    }
}
