import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The host's invitation to speak: it counts down to its end and only closes
// with an answer or when its time is up (a tap beside it does nothing).
Popup {
    id: dialog
    required property SpeakInvitationState invitation

    objectName: "speak-invitation-dialog"
    readonly property bool wanted: invitation.open
    onWantedChanged: wanted ? open() : close()
    Component.onCompleted: if (wanted) open()

    parent: Overlay.overlay
    modal: true
    focus: true
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    width: Math.min(400, (parent ? parent.width : 400) - 48)
    padding: 24
    closePolicy: Popup.NoAutoClose

    Overlay.modal: DialogScrim {}
    background: DialogSurface {}

    contentItem: ColumnLayout {
        spacing: 12
        Rectangle {
            Layout.preferredWidth: 48
            Layout.preferredHeight: 48
            radius: 24
            color: Theme.withAlpha(Theme.brand, Theme.dark ? 0.22 : 0.12)
            Icon {
                anchors.centerIn: parent
                name: "record_voice_over"
                size: 26
                color: Theme.brand
            }
        }
        Text {
            Layout.fillWidth: true
            text: "主持人邀请你上麦"
            wrapMode: Text.Wrap
            font: Theme.titleLarge.font
            color: Theme.text
        }
        Text {
            Layout.fillWidth: true
            text: "接受后麦克风按钮会解锁，但仍由你主动开启；麦克风不会自动打开。"
            wrapMode: Text.Wrap
            font: Theme.bodyMedium.font
            lineHeight: Theme.bodyMedium.lineHeight
            color: Theme.secondaryText
        }
        Text {
            objectName: "speak-invitation-remaining"
            Layout.fillWidth: true
            text: dialog.invitation.remaining
            font: Theme.bodySmall.font
            color: Theme.secondaryText
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 8
            spacing: 8
            TextButton {
                objectName: "speak-invitation-reject"
                text: "拒绝"
                tone: Theme.secondaryText
                onClicked: dialog.invitation.answer(false)
            }
            FilledButton {
                objectName: "speak-invitation-accept"
                implicitHeight: 44
                text: "同意上麦"
                onClicked: dialog.invitation.answer(true)
            }
        }
    }
}
