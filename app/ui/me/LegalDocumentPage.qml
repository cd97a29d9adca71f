import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Corvena.Ui

// One legal document: an app bar with its title, then the text, selectable
// and copyable, with a button to the other document at the end.
Rectangle {
    id: page
    objectName: "legal-document-page"
    // "terms" or "privacy".
    property string document: "terms"
    // Where the texts are read from; the app's resources unless a test says otherwise.
    property string assetFolder: ""
    readonly property LegalDocumentPageState controller: state

    // Asks for another document's page on top of this one; the place showing
    // the page closes it on `closeRequested` (its back button) and on Escape.
    signal documentRequested(string id)
    signal closeRequested()

    color: Theme.background

    LegalDocumentPageState {
        id: state
        document: page.document
        assetFolder: page.assetFolder
        textColour: Theme.text
        quoteColour: Theme.secondaryText
        linkColour: Theme.brand
    }

    PageHeader {
        id: appBar
        anchors.left: parent.left
        anchors.right: parent.right
        height: 60
        title: state.title
        backObjectName: "legal-document-back"
        titleObjectName: "legal-document-title"
        scrolled: flick.contentY > 0
        onBack: page.closeRequested()
    }

    BusySpinner {
        objectName: "legal-document-progress"
        anchors.centerIn: body
        visible: !state.hasText && state.error.length === 0
    }

    TextButton {
        objectName: "legal-document-retry"
        anchors.centerIn: body
        visible: !state.hasText && state.error.length > 0
        text: state.errorShown ? state.error : "重试"
        onClicked: state.load()
    }

    Item {
        id: body
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }

    Flickable {
        id: flick
        objectName: "legal-document-body"
        anchors.fill: body
        visible: state.hasText
        clip: true
        contentWidth: width
        contentHeight: column.height + 12 + 40
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            y: 12
            // Lines stay readable in a wide window.
            width: Math.min(flick.width - 48, 760)
            x: (flick.width - width) / 2

            TextEdit {
                id: documentText
                objectName: "legal-document-text"
                width: parent.width
                readOnly: true
                selectByMouse: true
                persistentSelection: true
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.RichText
                text: state.html
                font: Theme.documentBody.font
                color: Theme.text
                selectionColor: Theme.withAlpha(Theme.brand, 0.28)
                selectedTextColor: Theme.text
                onLinkActivated: link => {
                    const id = state.documentOfLink(link)
                    if (id.length > 0)
                        page.documentRequested(id)
                }

                HoverHandler {
                    cursorShape: documentText.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.IBeamCursor
                }
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: eventPoint => {
                        menu.popup()
                    }
                }

                PopupMenu {
                    id: menu
                    objectName: "legal-document-menu"
                    minimumWidth: 160
                    Action {
                        text: "复制"
                        enabled: documentText.selectedText.length > 0
                        onTriggered: documentText.copy()
                    }
                    Action {
                        text: "全选"
                        onTriggered: documentText.selectAll()
                    }
                }
            }

            TextButton {
                objectName: "legal-document-other"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "查看" + state.otherTitle
                onClicked: page.documentRequested(state.otherDocument)
            }
        }
    }
}
