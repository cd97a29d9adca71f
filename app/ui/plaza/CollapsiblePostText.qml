import QtQuick
import Corvena.Ui

// A post's text in the feed: four lines with "展开全文" when it needs more,
// all of it with "收起" once opened.
Column {
    id: fold
    property string content
    property var repository: null
    property string publicWebOrigin
    property var links: null
    readonly property CollapsiblePostTextState controller: foldState
    spacing: 2

    CollapsiblePostTextState {
        id: foldState
        text: fold.content
        font: Theme.postBody.font
        availableWidth: fold.width
    }

    SocialText {
        objectName: "post-text"
        width: fold.width
        content: fold.content
        repository: fold.repository
        publicWebOrigin: fold.publicWebOrigin
        links: fold.links
        font: Theme.postBody.font
        lineHeight: 1.55
        // Rich text has no line limit of its own: the folded text shows its
        // first lines only.
        clip: true
        height: foldState.exceeds && !foldState.expanded
                ? implicitHeight / foldState.lineCount * foldState.maximumLines : implicitHeight
    }

    TextButton {
        objectName: "post-text-toggle"
        visible: foldState.exceeds
        text: foldState.toggleLabel
        iconName: foldState.toggleIcon
        leftPadding: 0
        rightPadding: 8
        implicitHeight: 34
        onClicked: foldState.toggle()
    }
}
