import QtQuick
import Corvena.Ui

// A message's text with its trailer: on the last line when the measurement
// found room there, else on a line of its own. The text is selectable;
// links, mentions and topics come as rich text.
Item {
    id: layout
    property string text
    property string richText
    property real textWidth
    property bool trailerBelow: true
    property string clock
    property string mark
    property string markTooltip
    property bool mentionsMe: false
    property bool selectable: true
    signal linkActivated(string link)

    // The line height adds its space under each line; the trailer sits on
    // the last line's text, not in that space.
    readonly property real leading: Math.round(metrics.height * (Theme.messageText.lineHeight - 1))
    implicitHeight: trailerBelow ? body.height - leading + 4 + trailer.height
                                 : Math.max(body.height, trailer.height)
    height: implicitHeight

    FontMetrics {
        id: metrics
        font: Theme.messageText.font
    }

    TextEdit {
        id: body
        // Two pixels of slack: the document keeps room for a caret at a
        // line's end, which the measurement does not, and no glyph fits in
        // two pixels.
        width: layout.textWidth + 2
        readOnly: true
        selectByMouse: layout.selectable
        activeFocusOnPress: layout.selectable
        // Rich text for every message: the line height (1.35 of the font's)
        // is a paragraph property there.
        textFormat: TextEdit.RichText
        text: "<style>a { color: " + Theme.brand + "; text-decoration: none; }</style>"
              + "<div style=\"line-height:135%\">" + layout.richText + "</div>"
        wrapMode: TextEdit.Wrap
        font: Theme.messageText.font
        color: Theme.text
        selectionColor: Theme.withAlpha(Theme.brand, 0.3)
        selectedTextColor: Theme.text
        onLinkActivated: (link) => layout.linkActivated(link)
        HoverHandler {
            cursorShape: body.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.IBeamCursor
        }
    }
    MessageTrailer {
        id: trailer
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: layout.trailerBelow ? 0 : Math.max(0, layout.leading - 2)
        clock: layout.clock
        mark: layout.mark
        tooltip: layout.markTooltip
        mentionsMe: layout.mentionsMe
    }
}
