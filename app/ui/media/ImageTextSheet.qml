import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "添加文字": a text with its colour, size and outline, laid on the picture
// when "添加" submits it.
Popup {
    id: sheet
    objectName: "image-text-sheet"
    signal submitted(string text, color colour, real size, bool outline)
    property color colour: "#FFFFFF"
    property real size: 28
    property bool outline: true
    readonly property string trimmed: field.text.trim()

    parent: Overlay.overlay
    modal: true
    focus: true
    width: parent ? parent.width : 400
    x: 0
    y: parent ? parent.height - height : 0
    padding: 20
    Overlay.modal: DialogScrim {}
    onOpened: {
        field.text = ""
        field.forceActiveFocus()
    }
    function submit() {
        if (sheet.trimmed.length === 0)
            return
        sheet.submitted(sheet.trimmed, sheet.colour, sheet.size, sheet.outline)
        sheet.close()
    }

    background: Rectangle {
        color: "#151A23"
        radius: 22
        Rectangle { anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom; height: 22; color: parent.color }
    }
    contentItem: ColumnLayout {
        spacing: 14
        RowLayout {
            Text { Layout.fillWidth: true; text: "添加文字"; font: Theme.titleMedium.font; color: "white" }
            TextButton { text: "取消"; tone: Theme.withAlpha("#ffffff", 0.72); onClicked: sheet.close() }
            TextButton {
                objectName: "image-text-add"
                text: "添加"
                enabled: sheet.trimmed.length > 0
                onClicked: sheet.submit()
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 96
            radius: 14
            color: Qt.rgba(1, 1, 1, 0.06)
            Text {
                anchors.fill: parent
                anchors.margins: 8
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.Wrap
                text: sheet.trimmed.length > 0 ? sheet.trimmed : "文字预览"
                font.pixelSize: sheet.size
                font.weight: 600
                color: sheet.colour
                style: sheet.outline ? Text.Outline : Text.Raised
                styleColor: sheet.outline ? "black" : "#99000000"
            }
        }
        TextArea {
            id: field
            objectName: "image-text-field"
            Layout.fillWidth: true
            placeholderText: "输入要显示在图片上的文字"
            placeholderTextColor: Theme.withAlpha("#ffffff", 0.4)
            color: "white"
            wrapMode: TextEdit.Wrap
            font: Theme.bodyLarge.font
            onTextChanged: if (length > 120) remove(120, length)
            Keys.onReturnPressed: (event) => { event.accepted = true; sheet.submit() }
            background: Rectangle { radius: 12; color: Qt.rgba(1, 1, 1, 0.08) }
        }
        RowLayout {
            spacing: 12
            Text { text: "颜色"; font: Theme.labelLarge.font; color: Theme.withAlpha("#ffffff", 0.72) }
            Repeater {
                model: ["#FFFFFF", "#000000", "#FFD54F", "#FF7BAC", "#64B5F6", "#81C784"]
                Rectangle {
                    required property var modelData
                    width: 28
                    height: 28
                    radius: 14
                    color: modelData
                    border.width: Qt.colorEqual(sheet.colour, modelData) ? 3 : 1
                    border.color: Qt.colorEqual(sheet.colour, modelData) ? Theme.brand : Theme.withAlpha("#ffffff", 0.24)
                    TapHandler { onTapped: sheet.colour = parent.modelData }
                }
            }
        }
        RowLayout {
            spacing: 8
            Text { text: "大小"; font: Theme.labelLarge.font; color: Theme.withAlpha("#ffffff", 0.72) }
            Repeater {
                model: [{ label: "小", value: 20 }, { label: "中", value: 28 }, { label: "大", value: 38 }]
                Rectangle {
                    required property var modelData
                    width: 44
                    height: 30
                    radius: 15
                    color: sheet.size === modelData.value ? Theme.withAlpha(Theme.brand, 0.3) : Qt.rgba(1, 1, 1, 0.08)
                    Text { anchors.centerIn: parent; text: parent.modelData.label; font: Theme.labelMedium.font; color: "white" }
                    TapHandler { onTapped: sheet.size = parent.modelData.value }
                }
            }
            Item { Layout.fillWidth: true }
            Text { text: "描边"; font: Theme.labelLarge.font; color: Theme.withAlpha("#ffffff", 0.72) }
            Switch {
                objectName: "image-text-outline"
                checked: sheet.outline
                onToggled: sheet.outline = checked
            }
        }
    }
}
