import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// A pinned message's content: its media line and its text, clamped on the
// cards, whole and selectable on the detail.
ColumnLayout {
    id: content
    property var record: ({})
    property bool clamp: true
    property int maxLines: 6
    property bool selectable: false
    spacing: 8

    RowLayout {
        visible: !content.record.recalled && (content.record.media || "").length > 0
        spacing: 6
        Icon {
            visible: (content.record.icon || "").length > 0
            name: content.record.icon || "description"
            size: 16
            color: Theme.secondaryText
        }
        Text {
            text: (content.record.text || "").trim().length > 0 ? (content.record.media || "")
                                                                : (content.record.label || "")
            font: Theme.bodyMedium.font
            color: Theme.secondaryText
        }
    }
    TextEdit {
        Layout.fillWidth: true
        visible: content.selectable && !content.record.recalled && (content.record.text || "").trim().length > 0
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        text: content.record.text || ""
        font.pixelSize: 15
        color: Theme.text
        selectionColor: Theme.withAlpha(Theme.brand, 0.3)
    }
    Text {
        Layout.fillWidth: true
        visible: !content.selectable && !content.record.recalled && (content.record.text || "").trim().length > 0
        text: content.record.text || ""
        wrapMode: Text.Wrap
        maximumLineCount: content.clamp ? content.maxLines : 100000
        elide: Text.ElideRight
        lineHeight: 1.45
        font.pixelSize: 15
        color: Theme.text
    }
}
