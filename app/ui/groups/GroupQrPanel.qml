import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The QR dialog's content: the title row, the card, the theme swatches and
// the save button.
Rectangle {
    id: panel
    required property GroupQrState controller
    // Drawn on its own surface when shown outside the dialog.
    property bool ownSurface: false
    signal closeRequested()
    signal saveRequested()
    implicitWidth: 350 + (ownSurface ? 40 : 0)
    implicitHeight: column.implicitHeight + (ownSurface ? 40 : 0)
    color: ownSurface ? Theme.surface : "transparent"

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: panel.ownSurface ? 20 : 0
        spacing: 16
        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: "群组二维码"
                font: Theme.titleLarge.font
                color: Theme.text
            }
            IconButton {
                objectName: "group-qr-close"
                iconName: "close"
                tooltip: "关闭"
                onClicked: panel.closeRequested()
            }
        }
        GroupQrCardItem {
            objectName: "group-qr-card"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Math.min(implicitWidth, column.width)
            Layout.preferredHeight: Layout.preferredWidth * implicitHeight / implicitWidth
            name: panel.controller.name
            link: panel.controller.link
            theme: panel.controller.theme
            avatar: panel.controller.avatar
        }
        Row {
            Layout.alignment: Qt.AlignHCenter
            spacing: 10
            Repeater {
                model: panel.controller.themes
                Column {
                    id: swatch
                    required property var modelData
                    required property int index
                    readonly property bool selected: panel.controller.theme === index
                    spacing: 4
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.name
                    Accessible.checked: selected
                    Rectangle {
                        objectName: "group-qr-theme-" + swatch.index
                        width: 43
                        height: 36
                        radius: 10
                        border.width: swatch.selected ? 2 : 0
                        border.color: Theme.brand
                        gradient: Gradient {
                            orientation: Gradient.Horizontal
                            GradientStop { position: 0; color: swatch.modelData.start }
                            GradientStop { position: 1; color: swatch.modelData.end }
                        }
                        Icon {
                            anchors.centerIn: parent
                            visible: swatch.selected
                            name: "check"
                            size: 18
                            color: swatch.modelData.text
                        }
                        MouseArea {
                            anchors.fill: parent
                            enabled: !panel.controller.saving
                            cursorShape: Qt.PointingHandCursor
                            onClicked: panel.controller.theme = swatch.index
                        }
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: swatch.modelData.name
                        font.family: Theme.labelSmall.font.family
                        font.pixelSize: 11
                        font.bold: swatch.selected
                        color: Theme.text
                    }
                }
            }
        }
        FilledButton {
            objectName: "group-qr-save"
            Layout.fillWidth: true
            implicitHeight: 46
            iconName: "download"
            text: panel.controller.saving ? "保存中…" : "保存二维码"
            enabled: !panel.controller.saving
            onClicked: panel.saveRequested()
        }
    }
}
