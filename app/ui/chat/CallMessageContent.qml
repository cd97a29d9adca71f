import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// A call kept as a message: its kind, the outcome from the viewer's side and
// its direction; a missed incoming call in the error colour.
RowLayout {
    id: call
    property var record: ({})
    // Given only when a call can be placed from here.
    property bool canCallAgain: false
    signal callAgain()

    readonly property color accent: record.missed ? Theme.error : Theme.brand
    implicitWidth: 230
    spacing: 10
    Accessible.role: Accessible.StaticText
    Accessible.name: (record.video ? "视频通话" : "语音通话") + "，" + (record.subtitle || "")

    Rectangle {
        implicitWidth: 36
        implicitHeight: 36
        radius: 18
        color: Theme.withAlpha(call.accent, 0.1)
        Icon {
            anchors.centerIn: parent
            name: call.record.video ? "videocam" : "call"
            size: 20
            color: call.accent
        }
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 1
        Text {
            Layout.fillWidth: true
            text: call.record.title || ""
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: Theme.text
        }
        Row {
            Layout.fillWidth: true
            spacing: 3
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: call.record.outgoing ? "call_made" : "call_received"
                size: 13
                color: call.accent
            }
            Text {
                objectName: "call-subtitle"
                text: call.record.subtitle || ""
                lineHeight: 1.35
                font.pixelSize: 12
                color: call.record.missed ? Theme.error : Theme.secondaryText
            }
        }
    }
    IconButton {
        objectName: call.objectName + "-again"
        visible: call.canCallAgain
        iconName: "call"
        tone: Theme.brand
        tooltip: call.record.video ? "再次视频通话" : "再次语音通话"
        onClicked: call.callAgain()
    }
}
