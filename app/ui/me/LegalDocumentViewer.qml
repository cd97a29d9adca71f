import QtQuick
import QtQuick.Controls
import Corvena.Ui

// Legal documents over the whole window, for places without a navigator:
// documents opened from a document stack up, and going back from the first
// one closes the viewer.
Popup {
    id: viewer
    objectName: "legal-document-viewer"
    // Where the texts are read from; the app's resources when empty.
    property string assetFolder: ""

    // Opens the document ("terms" or "privacy") on top of what is shown.
    function show(id) {
        if (!opened)
            open()
        stack.push(pageComponent, { document: id })
    }

    parent: Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    padding: 0
    modal: true
    focus: true
    closePolicy: Popup.NoAutoClose
    background: Rectangle { color: Theme.background }
    Overlay.modal: Item {}

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.motion(160); easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Theme.motion(120); easing.type: Easing.InCubic }
    }
    onClosed: stack.clear()

    function back() {
        if (stack.depth > 1)
            stack.pop()
        else
            viewer.close()
    }

    Shortcut {
        sequence: StandardKey.Cancel
        enabled: viewer.opened
        onActivated: viewer.back()
    }

    StackView {
        id: stack
        anchors.fill: parent
        focus: true

        pushEnter: Transition {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.motion(180); easing: Theme.pageEnterCurve }
        }
        pushExit: Transition {}
        popEnter: Transition {}
        popExit: Transition {
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Theme.motion(140); easing: Theme.pageExitCurve }
        }
    }

    Component {
        id: pageComponent
        LegalDocumentPage {
            assetFolder: viewer.assetFolder
            onDocumentRequested: id => viewer.show(id)
            onCloseRequested: viewer.back()
        }
    }
}
