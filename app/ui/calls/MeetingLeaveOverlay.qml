import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// Asks before leaving or ending the meeting: a dim scrim and one card,
// centred on a wide or low window, else at the bottom.
Item {
    id: overlay
    required property MeetingControlsState controls

    objectName: "meeting-leave-overlay"
    visible: controls.leaveOpen
    readonly property bool centred: width >= 600 || height < 520

    Rectangle {
        anchors.fill: parent
        color: Theme.withAlpha("black", 0.5)
        TapHandler { onTapped: overlay.controls.closeLeave() }
    }
    Rectangle {
        id: card
        width: Math.min(380, overlay.width - 32)
        height: column.implicitHeight + 48
        x: Math.round((overlay.width - width) / 2)
        y: overlay.centred ? Math.round((overlay.height - height) / 2) : overlay.height - height - 16
        radius: 24
        color: Theme.surface
        border.width: 0.75
        border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
        TapHandler {}
        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.margins: 24
            spacing: 10
            Icon {
                name: "call_end"
                size: 30
                color: Theme.danger
            }
            Text {
                Layout.fillWidth: true
                text: overlay.controls.leaveTitle
                font: Theme.titleLarge.font
                color: Theme.text
            }
            Text {
                Layout.fillWidth: true
                text: overlay.controls.leaveText
                wrapMode: Text.Wrap
                font: Theme.bodyMedium.font
                lineHeight: Theme.bodyMedium.lineHeight
                color: Theme.secondaryText
            }
            FilledButton {
                objectName: "meeting-leave-primary"
                Layout.fillWidth: true
                Layout.topMargin: 6
                tone: Theme.danger
                contentTone: Theme.onDanger
                text: overlay.controls.leavePrimary
                onClicked: overlay.controls.leavePrimaryTapped()
            }
            FilledButton {
                objectName: "meeting-leave-secondary"
                Layout.fillWidth: true
                tone: "transparent"
                contentTone: Theme.text
                text: overlay.controls.leaveSecondary
                onClicked: overlay.controls.leaveSecondaryTapped()
                Rectangle {
                    anchors.fill: parent
                    radius: 16
                    color: "transparent"
                    border.width: 1
                    border.color: Theme.withAlpha(Theme.text, 0.22)
                }
            }
        }
    }
}
