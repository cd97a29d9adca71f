import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvena.Ui

// The one confirmation every attachment passes: the drafts as cards, a
// caption, pasting more with Ctrl+V or "继续粘贴", and send or cancel.
Popup {
    id: dialog
    objectName: "attachment-preview"
    required property ChatComposerRegion region
    readonly property AttachmentPreviewModel drafts: region.preview

    visible: region.previewOpen
    modal: true
    focus: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(720, (parent ? parent.width : 720) - 48)
    height: Math.min(implicitHeight, 720, (parent ? parent.height : 720) - 48)
    padding: 0
    closePolicy: Popup.CloseOnEscape
    onClosed: if (region.previewOpen) region.cancelPreview()
    onAboutToShow: caption.text = region.previewCaption
    onOpened: {
        caption.cursorPosition = caption.length
        caption.forceActiveFocus()
    }

    Overlay.modal: DialogScrim {}
    background: DialogSurface {}

    // Ctrl+V appends the clipboard's pictures and files; plain text on the
    // clipboard is left to the caption field.
    function pasteShortcut(event) {
        if (event.key === Qt.Key_V && (event.modifiers & Qt.ControlModifier))
            event.accepted = dialog.region.pasteMore()
    }

    contentItem: ColumnLayout {
        spacing: 0
        Keys.onPressed: (event) => dialog.pasteShortcut(event)

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 22
            Layout.rightMargin: 12
            Layout.topMargin: 14
            Layout.bottomMargin: 10
            spacing: 10
            Icon {
                name: "attach_file"
                size: 22
                color: Theme.brand
            }
            Text {
                objectName: "attachment-preview-title"
                Layout.fillWidth: true
                text: dialog.drafts.title
                elide: Text.ElideRight
                font: Theme.titleLarge.font
                color: Theme.text
            }
            TextButton {
                objectName: "attachment-preview-paste"
                text: "继续粘贴"
                enabled: !dialog.region.pasting
                onClicked: dialog.region.pasteMore()
            }
            IconButton {
                iconName: "close"
                tooltip: "关闭"
                onClicked: dialog.region.cancelPreview()
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
        }

        Flickable {
            id: cardsArea
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: Math.min(cards.implicitHeight + 32, 420)
            Layout.minimumHeight: 160
            contentHeight: cards.implicitHeight + 32
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            Flow {
                id: cards
                objectName: "attachment-preview-cards"
                x: 22
                y: 16
                width: cardsArea.width - 44
                spacing: 12
                Repeater {
                    model: dialog.drafts
                    delegate: AttachmentCard {
                        onRemove: dialog.drafts.remove(index)
                    }
                }
            }
        }

        Text {
            objectName: "attachment-preview-notice"
            Layout.fillWidth: true
            Layout.leftMargin: 22
            Layout.rightMargin: 22
            visible: dialog.region.previewNotice.length > 0
            text: dialog.region.previewNotice
            wrapMode: Text.Wrap
            font: Theme.bodySmall.font
            color: Theme.error
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 22
            Layout.rightMargin: 22
            Layout.topMargin: 8
            implicitHeight: 48
            radius: 14
            color: Theme.withAlpha(Theme.inputFill, Theme.inputFillOpacity)
            border.width: caption.activeFocus ? 1.5 : 1
            border.color: caption.activeFocus ? Theme.brand : Theme.withAlpha(Theme.hairline, 0.5)
            T.TextField {
                id: caption
                objectName: "attachment-preview-caption"
                anchors.fill: parent
                leftPadding: 14
                rightPadding: 14
                verticalAlignment: TextInput.AlignVCenter
                font: Theme.bodyMedium.font
                color: Theme.text
                selectionColor: Theme.withAlpha(Theme.brand, 0.3)
                selectedTextColor: Theme.text
                selectByMouse: true
                maximumLength: 4000
                onAccepted: if (dialog.drafts.count > 0) dialog.region.confirmPreviewFrom(caption)
                Keys.priority: Keys.BeforeItem
                Keys.onPressed: (event) => dialog.pasteShortcut(event)
                Text {
                    x: caption.leftPadding
                    anchors.verticalCenter: parent.verticalCenter
                    visible: caption.length === 0 && caption.preeditText.length === 0
                    text: "添加说明文字（可选）"
                    font: Theme.bodyMedium.font
                    color: Theme.secondaryText
                }
            }
        }
        Text {
            Layout.fillWidth: true
            Layout.leftMargin: 22
            Layout.rightMargin: 22
            Layout.topMargin: 8
            text: "复制下一张图片后按 Ctrl+V，或点击“继续粘贴”，可连续追加多张再一起发送"
            wrapMode: Text.Wrap
            font: Theme.bodySmall.font
            color: Theme.secondaryText
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Layout.rightMargin: 22
            Layout.topMargin: 14
            Layout.bottomMargin: 18
            spacing: 8
            TextButton {
                objectName: "attachment-preview-cancel"
                text: "取消"
                tone: Theme.secondaryText
                onClicked: dialog.region.cancelPreview()
            }
            FilledButton {
                objectName: "attachment-preview-send"
                implicitHeight: 44
                text: "发送"
                iconName: "send"
                enabled: dialog.drafts.count > 0
                onClicked: dialog.region.confirmPreviewFrom(caption)
            }
        }
    }

    Connections {
        target: dialog.region
        function onPreviewChanged() {
            if (!dialog.region.previewOpen)
                caption.clear()
        }
    }
}
