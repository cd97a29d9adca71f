import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Dialogs
import Corvena.Ui

// "创建贴纸": a picture from the disk becomes a personal sticker, first
// among the favourites. Cannot be left while the sticker is being made.
StickerPageFrame {
    id: page
    property QtObject repository: null
    signal notice(string text)
    signal created()

    objectName: "sticker-create"
    title: "创建贴纸"
    leavable: !creator.saving

    StickerCreateState {
        id: creator
        repository: page.repository
        onNotice: (text) => page.notice(text)
        onFinished: {
            page.created()
            page.close()
        }
    }

    FileDialog {
        id: picker
        title: "选择图片或GIF"
        nameFilters: ["图片 (*.png *.jpg *.jpeg *.gif *.webp *.bmp)"]
        currentFolder: DialogFolders.pictures
        onAccepted: creator.picked(selectedFile)
        onRejected: creator.cancelPick()
    }
    function pick() {
        creator.beginPick()
        if (creator.picking)
            picker.open()
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.surfaceContainerLow
        radius: 24
        Flickable {
            anchors.fill: parent
            contentHeight: column.implicitHeight + 32
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ColumnLayout {
                id: column
                x: (parent.width - width) / 2
                y: 8
                width: Math.min(parent.width - 32, 520)
                spacing: 12

                // 1. What this page does.
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: intro.implicitHeight + 32
                    radius: 20
                    color: Theme.brandContainer
                    ColumnLayout {
                        id: intro
                        anchors.fill: parent
                        anchors.margins: 16
                        spacing: 6
                        RowLayout {
                            spacing: 8
                            Icon { name: "auto_awesome"; size: 22; color: Theme.brand }
                            Rectangle {
                                implicitWidth: badge.implicitWidth + 16
                                implicitHeight: 22
                                radius: 11
                                color: Theme.withAlpha(Theme.brand, 0.14)
                                Text {
                                    id: badge
                                    anchors.centerIn: parent
                                    text: "我的创作"
                                    font: Theme.labelSmall.font
                                    color: Theme.brand
                                }
                            }
                        }
                        Text {
                            text: "把喜欢的图片变成贴纸"
                            font: Theme.titleMedium.font
                            color: Theme.text
                        }
                        Text {
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: "支持图片与6秒以内的GIF，最多10MB。保存后可在收藏中直接发送。"
                            font: Theme.bodySmall.font
                            color: Theme.secondaryText
                        }
                    }
                }

                // 2. The picture.
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: card.implicitHeight + 32
                    radius: 20
                    color: Theme.surface
                    border.width: 0.75
                    border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
                    ColumnLayout {
                        id: card
                        anchors.fill: parent
                        anchors.margins: 16
                        spacing: 8
                        Rectangle {
                            objectName: "sticker-create-square"
                            Layout.alignment: Qt.AlignHCenter
                            Layout.preferredWidth: Math.min(260, card.width)
                            Layout.preferredHeight: Layout.preferredWidth
                            radius: 24
                            color: Theme.withAlpha(Theme.text, 0.04)
                            border.width: creator.hasImage ? 0 : 1.5
                            border.color: Theme.withAlpha(Theme.brand, 0.35)
                            StickerImage {
                                id: drawn
                                anchors.fill: parent
                                anchors.margins: 16
                                visible: creator.hasImage
                                bytes: creator.imageBytes
                            }
                            Text {
                                anchors.centerIn: parent
                                visible: creator.hasImage && drawn.decodeFailed
                                text: "图片无法预览，请重新选择"
                                font: Theme.bodySmall.font
                                color: Theme.secondaryText
                            }
                            ColumnLayout {
                                anchors.centerIn: parent
                                visible: !creator.hasImage
                                spacing: 8
                                Icon {
                                    Layout.alignment: Qt.AlignHCenter
                                    name: "add_photo_alternate"
                                    size: 58
                                    color: Theme.brand
                                }
                                Text {
                                    Layout.alignment: Qt.AlignHCenter
                                    text: creator.picking ? "正在读取图片…" : "从相册选择"
                                    font: Theme.bodyMedium.font
                                    color: Theme.secondaryText
                                }
                            }
                            HoverHandler { cursorShape: creator.hasImage ? Qt.ArrowCursor : Qt.PointingHandCursor }
                            TapHandler {
                                enabled: !creator.hasImage && !creator.picking
                                onTapped: page.pick()
                            }
                        }
                        TextButton {
                            objectName: "sticker-create-pick"
                            Layout.alignment: Qt.AlignHCenter
                            text: creator.hasImage ? "更换图片" : "选择图片或GIF"
                            enabled: !creator.picking && !creator.saving
                            onClicked: page.pick()
                        }
                    }
                }

                // 3. Save.
                FilledButton {
                    objectName: "sticker-create-save"
                    Layout.fillWidth: true
                    text: creator.saving ? "正在制作贴纸…" : "保存到收藏"
                    iconName: "bookmark_add"
                    loading: creator.saving
                    enabled: creator.hasImage && !creator.picking && !creator.saving
                    onClicked: creator.save()
                }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "请使用你有权使用的图片，避免包含他人隐私。"
                    font: Theme.labelSmall.font
                    color: Theme.secondaryText
                }
            }
        }
    }
}
