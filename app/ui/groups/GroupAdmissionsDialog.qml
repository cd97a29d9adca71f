import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The admissions page's dialogs: a new invitation's choices, or a question
// before revoking or acting on a request. Closing it any other way answers no.
Popup {
    id: dialog
    objectName: "group-admissions-dialog"
    required property GroupAdmissionsState controller
    readonly property var question: controller.dialog
    readonly property bool inviting: question.kind === "invite"
    property bool answered: false

    parent: Overlay.overlay
    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(440, (parent ? parent.width : 440) - 48)
    padding: 24
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    visible: question.title !== undefined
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
        GroupSettingsSection {
            Layout.fillWidth: true
            visible: dialog.inviting
            GroupSwitchRow {
                objectName: "group-invite-approval"
                Layout.fillWidth: true
                label: "入群需要审核"
                subtitle: "默认开启。申请提交后不能读取群消息。"
                on: dialog.controller.inviteApproval
                onSwitched: (value) => dialog.controller.inviteApproval = value
            }
            GroupSettingsRow {
                id: daysRow
                objectName: "group-invite-days"
                Layout.fillWidth: true
                iconName: "schedule"
                label: "有效期"
                value: dialog.controller.inviteDayLabels[dialog.controller.inviteDaysIndex]
                onClicked: daysMenu.popup(daysRow, daysRow.width - daysMenu.width, daysRow.height)
            }
        }
        Text {
            objectName: "group-admissions-dialog-text"
            Layout.fillWidth: true
            text: dialog.question.text || ""
            wrapMode: Text.Wrap
            font: Theme.bodyMedium.font
            lineHeight: Theme.bodyMedium.lineHeight
            color: Theme.secondaryText
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 8
            spacing: 8
            TextButton {
                objectName: "group-admissions-dialog-no"
                text: dialog.question.cancel || "取消"
                tone: Theme.secondaryText
                onClicked: dialog.reply(false)
            }
            FilledButton {
                objectName: "group-admissions-dialog-yes"
                implicitHeight: 44
                text: dialog.inviting ? dialog.controller.inviteAction : (dialog.question.action || "")
                onClicked: dialog.reply(true)
            }
        }
    }

    PopupMenu {
        id: daysMenu
        PopupMenuItem {
            objectName: "group-invite-days-0"
            text: (0 === dialog.controller.inviteDaysIndex ? "✓ " : "") + dialog.controller.inviteDayLabels[0]
            onTriggered: dialog.controller.inviteDaysIndex = 0
        }
        PopupMenuItem {
            objectName: "group-invite-days-1"
            text: (1 === dialog.controller.inviteDaysIndex ? "✓ " : "") + dialog.controller.inviteDayLabels[1]
            onTriggered: dialog.controller.inviteDaysIndex = 1
        }
        PopupMenuItem {
            objectName: "group-invite-days-2"
            text: (2 === dialog.controller.inviteDaysIndex ? "✓ " : "") + dialog.controller.inviteDayLabels[2]
            onTriggered: dialog.controller.inviteDaysIndex = 2
        }
        PopupMenuItem {
            objectName: "group-invite-days-3"
            text: (3 === dialog.controller.inviteDaysIndex ? "✓ " : "") + dialog.controller.inviteDayLabels[3]
            onTriggered: dialog.controller.inviteDaysIndex = 3
        }
    }
}
