import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The group page's questions (ban, transfer, leave, dissolve, clear): shown
// while the controller asks one; closing it any other way answers no.
Popup {
    id: dialog
    objectName: "group-confirm-dialog"
    required property GroupManagementState controller
    readonly property var question: controller.confirmation
    property bool answered: false
    // Only the page on top asks.
    property bool shown: true

    parent: Overlay.overlay
    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(420, (parent ? parent.width : 420) - 48)
    padding: 24
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    visible: shown && question.title !== undefined
    Overlay.modal: DialogScrim {}
    background: DialogSurface {}
    onAboutToShow: answered = false
    onClosed: if (!answered) controller.answer(false)

    function reply(yes) {
        answered = true
        controller.answer(yes)
    }

    contentItem: ColumnLayout {
        spacing: 12
        Text {
            Layout.fillWidth: true
            text: dialog.question.title || ""
            wrapMode: Text.Wrap
            font: Theme.titleLarge.font
            color: Theme.text
        }
        Text {
            objectName: "group-confirm-text"
            Layout.fillWidth: true
            text: dialog.question.text || ""
            wrapMode: Text.Wrap
            font: Theme.bodyMedium.font
            lineHeight: Theme.bodyMedium.lineHeight
            color: Theme.secondaryText
        }
        CheckRow {
            objectName: "group-clear-cloud"
            Layout.fillWidth: true
            visible: dialog.question.checkbox === true
            text: "同步清除群聊云端消息"
            checked: dialog.controller.clearForEveryone
            onToggled: dialog.controller.clearForEveryone = checked
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 8
            spacing: 8
            TextButton {
                objectName: "group-confirm-no"
                text: "取消"
                tone: Theme.secondaryText
                onClicked: dialog.reply(false)
            }
            FilledButton {
                objectName: "group-confirm-yes"
                implicitHeight: 44
                text: dialog.question.action || ""
                tone: dialog.question.danger ? Theme.danger : Theme.brand
                contentTone: dialog.question.danger ? Theme.onDanger : Theme.onBrand
                onClicked: dialog.reply(true)
            }
        }
    }
}
