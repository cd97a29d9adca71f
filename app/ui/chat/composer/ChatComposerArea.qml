import QtQuick
import QtQuick.Layouts
import QtQuick.Dialogs
import Corvena.Ui

// The bottom region of a chat page: the send-error strip, the chat's
// advertisement, the reply strip and the composer, with the file dialog and
// the attachment preview.
ColumnLayout {
    id: area
    objectName: "chat-composer-region"
    required property ChatComposerRegion region
    spacing: 0

    // The send-error strip, made only while it shows.
    Loader {
        Layout.fillWidth: true
        active: area.region.sendError.length > 0
        visible: active
        sourceComponent: Rectangle {
            objectName: "chat-send-error"
            implicitHeight: 56
            color: Theme.withAlpha(Theme.error, 0.1)
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 8
                spacing: 12
                Icon {
                    name: "error_outline"
                    size: 20
                    color: Theme.error
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    Text {
                        Layout.fillWidth: true
                        text: area.region.sendError
                        elide: Text.ElideRight
                        font: Theme.labelLarge.font
                        color: Theme.error
                    }
                    Text {
                        Layout.fillWidth: true
                        text: "消息内容仍保留在输入框中"
                        elide: Text.ElideRight
                        font: Theme.bodySmall.font
                        color: Theme.secondaryText
                    }
                }
                TextButton {
                    text: "重试"
                    enabled: !area.region.sending
                    onClicked: area.region.send()
                }
            }
        }
    }

    // The advertisement of a group or channel chat.
    ChatAdvertisingBanner {
        Layout.fillWidth: true
        shell: area.region.shell
        chatId: area.region.chatId
    }

    // The reply strip, made at the first reply.
    Item {
        Layout.fillWidth: true
        implicitHeight: area.region.hasReply && area.region.canWrite && replyStrip.item
                        ? replyStrip.item.quoteHeight + 8 : 0
        clip: true
        Behavior on implicitHeight { NumberAnimation { duration: Theme.motion(220); easing.type: Easing.OutCubic } }
        FirstUseLoader {
            id: replyStrip
            x: 12
            y: 8
            width: parent.width - 24
            wanted: area.region.hasReply && area.region.canWrite
            sourceComponent: RowLayout {
                objectName: area.region.replyKey
                readonly property real quoteHeight: quote.implicitHeight
                spacing: 4
                MessageQuote {
                    id: quote
                    objectName: "composer-message-reply"
                    Layout.fillWidth: true
                    title: area.region.replyLabel
                    preview: area.region.replyText
                }
                IconButton {
                    iconName: "close"
                    tooltip: "取消回复"
                    enabled: !area.region.sending
                    onClicked: area.region.clearReply()
                }
            }
        }
    }

    ChatComposer {
        id: composer
        Layout.fillWidth: true
        composer: area.region.composer
        stickers: area.region.stickers
        linkOrigin: area.region.linkOrigin
        panelHeight: Math.max(280, Math.min(380, (area.Window.window ? area.Window.window.height : 700) * 0.4))
        onAttach: area.region.attach()
        onPaste: area.region.paste()
    }

    // The dialogs are made when first needed.
    FirstUseLoader {
        id: fileDialog
        sourceComponent: FileDialog {
            title: "选择图片、视频或文件"
            fileMode: FileDialog.OpenFiles
            currentFolder: area.region.pickFolder
            onAccepted: area.region.filesPicked(selectedFiles)
        }
    }

    FirstUseLoader {
        wanted: area.region.previewOpen
        sourceComponent: AttachmentPreviewDialog {
            region: area.region
        }
    }

    Connections {
        target: area.region
        function onOpenFileDialog() { fileDialog.ensure().open() }
    }
}
