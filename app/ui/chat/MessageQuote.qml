import QtQuick
import Corvena.Ui

// The quoted message of a reply: a thin bar, the sender, two lines of text.
Rectangle {
    id: quote
    property string title
    property string preview
    signal tapped()
    objectName: "message-quote"
    implicitHeight: texts.height + 12
    radius: 8
    color: Theme.withAlpha(Theme.brand, 0.09)

    Rectangle {
        x: 0
        width: 3
        height: parent.height
        radius: 1.5
        color: Theme.brand
    }
    Column {
        id: texts
        x: 11
        y: 6
        width: parent.width - 19
        Text {
            width: parent.width
            text: quote.title
            font: Theme.labelMedium.font
            color: Theme.brand
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Text {
            width: parent.width
            text: quote.preview
            font: Theme.bodySmall.font
            color: Theme.secondaryText
            elide: Text.ElideRight
            wrapMode: Text.Wrap
            maximumLineCount: 2
        }
    }
    TapHandler { onTapped: quote.tapped() }
}
