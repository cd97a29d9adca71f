import QtQuick
import Corvena.Ui

// A centred paragraph whose lines come out about one length: it wraps at the
// narrowest width that keeps its number of lines, never leaving one word or
// character alone on the last line. Give it its width (fillWidth or anchors).
Text {
    id: paragraph
    readonly property real balancedInset: width > 0 && text.length > 0
        ? Math.max(0, (width - TextBalance.width(text, font, width)) / 2) : 0
    wrapMode: Text.Wrap
    horizontalAlignment: Text.AlignHCenter
    leftPadding: balancedInset
    rightPadding: balancedInset
}
