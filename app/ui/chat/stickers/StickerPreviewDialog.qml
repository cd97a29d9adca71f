import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// A sticker at 220 px with its favourite toggle, its pack and "发送".
Popup {
    id: dialog
    property QtObject repository: null
    property var sticker: ({})
    property bool canSend: false
    signal send(var sticker)
    signal showPack(string packId)
    signal notice(string text)

    objectName: "sticker-preview"
    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    padding: 24
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    Overlay.modal: DialogScrim {}
    background: Rectangle {
        radius: 28
        color: Theme.withAlpha(Theme.surface, 0.96)
        border.width: 0.75
        border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
    }

    StickerPreviewState {
        id: preview
        repository: dialog.repository
        sticker: dialog.sticker
        onDone: dialog.close()
        onNotice: (text) => dialog.notice(text)
    }

    contentItem: ColumnLayout {
        spacing: 16
        AnimatedSticker {
            Layout.alignment: Qt.AlignHCenter
            size: 220
            repository: dialog.repository
            sticker: dialog.sticker
        }
        Flow {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 320
            spacing: 8
            TextButton {
                objectName: "sticker-preview-favorite"
                text: (preview.favorite ? "★ " : "☆ ") + (preview.favorite ? "取消收藏" : "收藏")
                enabled: !preview.busy
                onClicked: preview.toggleFavorite()
            }
            TextButton {
                objectName: "sticker-preview-pack"
                visible: !preview.personal
                text: "查看整套"
                onClicked: {
                    const packId = preview.packId
                    dialog.close()
                    Qt.callLater(() => dialog.showPack(packId))
                }
            }
            FilledButton {
                objectName: "sticker-preview-send"
                visible: dialog.canSend
                implicitHeight: 44
                text: "发送"
                onClicked: {
                    dialog.close()
                    dialog.send(dialog.sticker)
                }
            }
        }
    }
}
