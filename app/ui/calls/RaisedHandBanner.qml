import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// A member's raised hand for the meeting's manager: who asks to speak,
// "忽略" and "同意上麦". Takes no space while there is nothing to show.
Item {
    id: root
    property RaisedHandAlerts alerts
    readonly property bool showing: alerts !== null && alerts.shown
    objectName: "raised-hand-banner"
    visible: showing
    implicitHeight: showing ? 56 : 0

    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width - 24, 560)
        height: 56
        radius: 16
        color: Theme.surface
        border.width: 1
        border.color: Theme.withAlpha(Theme.secondaryAccent, 0.55)
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.withAlpha(Theme.secondaryAccent, Theme.dark ? 0.16 : 0.1)
        }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            spacing: 10
            Rectangle {
                Layout.preferredWidth: 36
                Layout.preferredHeight: 36
                radius: 18
                color: Theme.secondaryAccent
                Icon {
                    anchors.centerIn: parent
                    name: "front_hand"
                    size: 20
                    color: Theme.onBrand
                }
            }
            Text {
                objectName: "raised-hand-text"
                Layout.fillWidth: true
                text: root.alerts ? root.alerts.text : ""
                elide: Text.ElideRight
                maximumLineCount: 1
                font: Theme.titleSmall.font
                color: Theme.text
            }
            TextButton {
                objectName: "raised-hand-ignore"
                text: "忽略"
                tone: Theme.secondaryText
                onClicked: root.alerts.ignore()
            }
            FilledButton {
                objectName: "raised-hand-accept"
                implicitHeight: 36
                text: "同意上麦"
                enabled: root.alerts !== null && root.alerts.acceptEnabled
                onClicked: root.alerts.accept()
            }
        }
    }
}
