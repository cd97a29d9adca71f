import QtQuick
import Corvena.Ui

// A post's body in its light markup, one line after another: headings,
// quotations, bullets and bold lines.
Column {
    id: body
    // {kind, text} lines (PostContentState.lines).
    property var lines: []
    property var repository: null
    property string publicWebOrigin
    property var links: null
    spacing: 0

    Repeater {
        model: body.lines
        SocialText {
            required property var modelData
            // The lines of a named body can be found (the test driver taps their links).
            objectName: body.objectName.length > 0 ? body.objectName + "-line" : ""
            width: body.width
            content: modelData.text
            repository: body.repository
            publicWebOrigin: body.publicWebOrigin
            links: body.links
            font.pixelSize: modelData.kind === "heading" ? Theme.postHeading.font.pixelSize
                                                         : Theme.postBody.font.pixelSize
            font.weight: modelData.kind === "heading" || modelData.kind === "bold" ? Font.Bold : Font.Normal
            lineHeight: 1.55
            color: modelData.kind === "quotation" ? Theme.secondaryText : Theme.text
        }
    }
}
