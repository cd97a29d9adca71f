import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// The folded update screen: a small card over the app that follows the
// download and brings the screen back when clicked.
DraggableUpdateBubble {
    id: root
    objectName: "update-bubble"
    required property AppUpdateGate controller
    cornerRadius: 18
    accessibleName: controller.bubbleText
    onTapped: controller.restoreFromBubble()

    Rectangle {
        width: 190
        height: body.implicitHeight + 24
        radius: root.cornerRadius
        color: Theme.surface
        border.width: 0.75
        border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)

        ColumnLayout {
            id: body
            anchors.fill: parent
            anchors.margins: 12
            spacing: 10
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Rectangle {
                    implicitWidth: 36
                    implicitHeight: 36
                    radius: 18
                    color: Theme.withAlpha(Theme.brand, Theme.dark ? 0.2 : 0.12)
                    Icon {
                        anchors.centerIn: parent
                        name: "system_update"
                        size: 20
                        color: Theme.brand
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 1
                    Text {
                        objectName: "update-bubble-text"
                        Layout.fillWidth: true
                        text: root.controller.bubbleText
                        wrapMode: Text.Wrap
                        font: Theme.labelMedium.font
                        color: Theme.text
                    }
                    Text {
                        objectName: "update-bubble-percent"
                        visible: root.controller.bubbleProgressVisible && root.controller.progressKnown
                        text: root.controller.percentText
                        font: Theme.labelSmall.font
                        color: Theme.brand
                    }
                }
            }
            LinearProgress {
                Layout.fillWidth: true
                implicitHeight: 4
                visible: root.controller.bubbleProgressVisible
                value: root.controller.progressKnown ? root.controller.progress : -1
            }
        }
    }
}
