import QtQuick
import Corvena.Ui

// The dialogs the post actions open over the window: the delete question
// and the recommendation explanation. The window places it once.
Item {
    id: host
    required property PostWindowSteps steps
    anchors.fill: parent

    Loader {
        active: host.steps.deleteDialog !== null
        sourceComponent: PostManagementDialog {
            state: host.steps.deleteDialog
            Component.onCompleted: open()
        }
    }
    Loader {
        active: host.steps.messageOpen
        sourceComponent: PostMessageDialog {
            title: host.steps.messageTitle
            text: host.steps.messageText
            onDone: host.steps.closeMessage()
            Component.onCompleted: open()
        }
    }
}
