import QtQuick
import Corvena.Ui

// A centred paragraph whose lines come out about one length: it wraps at the
// narrowest width that keeps its number of lines, never leaving one word or
// character alone on the last line. Its implicit width stays the text's own,
// so it sizes like a wrapping Text; give it its width (fillWidth or anchors).
Item {
    id: paragraph
    property alias text: label.text
    property alias font: label.font
    property alias color: label.color
    property alias lineHeight: label.lineHeight
    readonly property alias lineCount: label.lineCount
    // The width the lines wrap at, centred in the paragraph's own.
    readonly property real balancedWidth: width > 0 && text.length > 0
        ? Math.min(width, TextBalance.width(text, font, width)) : width

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight

    Text {
        id: label
        objectName: "balanced-text-lines"
        x: (paragraph.width - width) / 2
        width: paragraph.balancedWidth
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
    }
}
