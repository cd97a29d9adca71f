import QtQuick
import Corvena.Ui

// A message's text with its trailer: on the last line when the measurement
// found room there, else on a line of its own. Links, mentions and topics
// come as rich text. The text is drawn as plain text until the pointer
// comes over it; then a selectable copy with the same layout takes its
// place, so scrolling a long chat builds no editors.
Item {
    id: layout
    property string richText
    property real textWidth
    property bool trailerBelow: true
    property string clock
    property string mark
    property string markTooltip
    property bool mentionsMe: false
    property bool selectable: true
    // The space the line height adds under each line; the trailer sits on
    // the last line's text, not in that space.
    property real leading: 0
    // A selection in the selectable copy keeps it after the pointer leaves.
    property bool selecting: false
    // Off when something follows the text in the bubble (link cards) and
    // the time goes under that.
    property bool showTrailer: true
    signal linkActivated(string link)

    // Rich text for every message: the line height (1.35 of the font's) is
    // a paragraph property there.
    readonly property string html: "<style>a { color: " + Theme.brand + "; text-decoration: none; }</style>"
                                   + "<div style=\"line-height:135%\">" + richText + "</div>"

    implicitHeight: !showTrailer ? body.height - leading
                  : trailerBelow ? body.height - leading + 4 + trailer.height
                  : Math.max(body.height, trailer.height)
    height: implicitHeight

    Text {
        id: body
        // Two pixels of slack: the document keeps room for a caret at a
        // line's end, which the measurement does not, and no glyph fits in
        // two pixels.
        width: layout.textWidth + 2
        visible: !editor.active
        textFormat: Text.RichText
        text: layout.html
        wrapMode: Text.Wrap
        font: Theme.messageText.font
        color: Theme.text
        onLinkActivated: (link) => layout.linkActivated(link)
    }
    HoverHandler {
        id: hover
        enabled: layout.selectable
        cursorShape: Qt.IBeamCursor
    }
    Loader {
        id: editor
        active: layout.selectable && (hover.hovered || layout.selecting)
        sourceComponent: TextEdit {
            objectName: "message-text-selectable"
            width: body.width
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.RichText
            text: layout.html
            wrapMode: TextEdit.Wrap
            font: Theme.messageText.font
            color: Theme.text
            selectionColor: Theme.withAlpha(Theme.brand, 0.3)
            selectedTextColor: Theme.text
            onSelectedTextChanged: layout.selecting = selectedText.length > 0
            onActiveFocusChanged: if (!activeFocus) deselect()
            onLinkActivated: (link) => layout.linkActivated(link)
            HoverHandler {
                cursorShape: parent.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.IBeamCursor
            }
        }
    }
    MessageTrailer {
        id: trailer
        visible: layout.showTrailer
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: layout.trailerBelow ? 0 : Math.max(0, layout.leading - 2)
        clock: layout.clock
        mark: layout.mark
        tooltip: layout.markTooltip
        mentionsMe: layout.mentionsMe
    }
}
