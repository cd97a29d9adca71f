import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// One pack in a centred sheet 440 px wide: its title and link, its stickers,
// and adding or removing the whole pack. With `canSend` a tap on a sticker
// closes the sheet and sends it.
Popup {
    id: sheet
    property QtObject repository: null
    property string packId
    property string linkOrigin
    property bool canSend: false
    signal send(var sticker)
    signal notice(string text)
    signal preview(var sticker)

    objectName: "sticker-pack-sheet"
    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(440, (parent ? parent.width : 440) - 32)
    height: Math.max(160, Math.min(560, (parent ? parent.height : 700) - 116))
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    Overlay.modal: DialogScrim {}
    background: DialogSurface {}

    StickerPackSheetState {
        id: pack
        repository: sheet.repository
        packId: sheet.packId
        linkOrigin: sheet.linkOrigin
        onNotice: (text) => sheet.notice(text)
        onSnack: (text) => snack.show(text)
    }

    contentItem: Item {
        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 16
            spacing: 8

            RowLayout {
                Layout.fillWidth: true
                Item { Layout.preferredWidth: 44; Layout.preferredHeight: 44 }
                Text {
                    objectName: "sticker-pack-title"
                    Layout.fillWidth: true
                    text: pack.title
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    font: Theme.titleMedium.font
                    color: Theme.text
                }
                IconButton {
                    objectName: "sticker-pack-copy-link"
                    iconName: "link"
                    tooltip: "复制贴纸组链接"
                    onClicked: pack.copyLink()
                }
            }
            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: text.length > 0
                text: pack.description
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font: Theme.bodySmall.font
                color: Theme.secondaryText
            }
            StickerRetryNotice {
                objectName: "sticker-pack-retry"
                Layout.alignment: Qt.AlignHCenter
                visible: pack.errorText.length > 0
                message: pack.errorText
                onRetried: pack.reload()
            }
            GridView {
                id: grid
                objectName: "sticker-pack-grid"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                cacheBuffer: 80
                boundsBehavior: Flickable.StopAtBounds
                readonly property int columns: Math.max(1, Math.ceil(width / 108))
                cellWidth: width / columns
                cellHeight: cellWidth
                model: pack.items
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                delegate: StickerCell {
                    sticker: model.sticker
                    width: grid.cellWidth
                    height: grid.cellHeight
                    repository: sheet.repository
                    selectable: sheet.canSend
                    onChosen: (chosen) => {
                        sheet.close()
                        sheet.send(chosen)
                    }
                    onPreviewRequested: (chosen) => sheet.preview(chosen)
                }
                BusySpinner {
                    anchors.centerIn: parent
                    visible: !pack.hasPack
                }
            }
            FilledButton {
                objectName: "sticker-pack-action"
                Layout.fillWidth: true
                text: pack.buttonText
                tone: Theme.brandContainer
                contentTone: Theme.brand
                enabled: pack.buttonEnabled
                onClicked: pack.install()
            }
        }
        StickerSnack { id: snack }
    }
}
