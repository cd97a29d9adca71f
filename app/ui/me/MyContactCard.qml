import QtQuick
import QtQuick.Dialogs
import QtQuick.Layouts
import Corvena.Ui

// The personal contact card at the width given (320 when unbounded, at most
// 416), its five theme swatches and the actions "保存图片" and "复制链接".
ColumnLayout {
    id: card
    objectName: "my-contact-card"
    required property ContactCardState controller
    // ContactCardState.displayWidth: unbounded counts as 320, capped at 416.
    property real cardWidth: Math.min(width > 0 ? width : 320, 416)
    // A layout would otherwise cap the card at its own first width (the
    // swatch row's 320) and never let it take the width it is given.
    Layout.maximumWidth: Number.POSITIVE_INFINITY
    visible: controller.available
    spacing: 16

    FileDialog {
        id: saver
        title: "保存图片"
        fileMode: FileDialog.SaveFile
        defaultSuffix: "png"
        nameFilters: ["PNG 图片 (*.png)"]
        currentFolder: DialogFolders.pictures
        onAccepted: card.controller.saveTo(selectedFile)
    }

    ContactCardItem {
        objectName: "card-face"
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: card.cardWidth
        Layout.preferredHeight: card.cardWidth * 444 / 320
        handle: card.controller.handle
        name: card.controller.name
        link: card.controller.link
        avatar: card.controller.avatar
        theme: card.controller.theme
    }

    Row {
        Layout.alignment: Qt.AlignHCenter
        spacing: 10
        Repeater {
            model: card.controller.themes
            delegate: Rectangle {
                required property var modelData
                required property int index
                objectName: "card-theme-" + index
                width: 56
                height: 56
                radius: 14
                border.width: card.controller.theme === index ? 2.5 : 0
                border.color: modelData.accent
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: modelData.start }
                    GradientStop { position: 1; color: modelData.end }
                }
                Column {
                    anchors.centerIn: parent
                    spacing: 2
                    Icon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: "qr_code_2"
                        size: 18
                        color: "white"
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: modelData.name
                        font.family: Theme.labelSmall.font.family
                        font.pixelSize: 10
                        color: "white"
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: card.controller.theme = index
                }
            }
        }
    }

    Rectangle {
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: Math.min(card.cardWidth, 360)
        implicitHeight: 52
        radius: 16
        color: Theme.surface
        border.width: 0.7
        border.color: Theme.withAlpha(Theme.outlineVariant, 0.45)
        RowLayout {
            anchors.fill: parent
            anchors.margins: 4
            spacing: 0
            TextButton {
                objectName: "card-save"
                Layout.fillWidth: true
                text: "保存图片"
                iconName: "download"
                enabled: !card.controller.saving
                onClicked: saver.open()
            }
            Rectangle {
                implicitWidth: 0.7
                Layout.fillHeight: true
                Layout.topMargin: 10
                Layout.bottomMargin: 10
                color: Theme.outlineVariant
            }
            TextButton {
                objectName: "card-copy-link"
                Layout.fillWidth: true
                text: "复制链接"
                iconName: "link"
                enabled: !card.controller.saving
                onClicked: card.controller.copyLink()
            }
        }
    }
    LinearProgress {
        visible: card.controller.saving
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: Math.min(card.cardWidth, 360)
    }
}
