import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// Covers the chat page while files are dragged over it; takes no pointer events.
Rectangle {
    id: overlay
    objectName: "chat-drop-overlay"
    property bool dragging: false
    color: Theme.withAlpha(Theme.brand, 0.08)
    opacity: dragging ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: Theme.motion(140) } }

    Rectangle {
        anchors.centerIn: parent
        width: content.implicitWidth + 56
        height: content.implicitHeight + 44
        radius: 24
        color: Theme.surface
        border.width: 1.5
        border.color: Theme.withAlpha(Theme.brand, 0.5)
        SoftShadow {
            radius: parent.radius
            spread: 16
            drop: 6
            strength: Theme.dialogShadowOpacity
            hollow: true
        }
        ColumnLayout {
            id: content
            anchors.centerIn: parent
            spacing: 8
            Icon {
                Layout.alignment: Qt.AlignHCenter
                name: "download"
                size: 40
                color: Theme.brand
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "松开即可发送到当前聊天"
                font: Theme.titleMedium.font
                color: Theme.text
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "支持图片、视频和文件"
                font: Theme.bodySmall.font
                color: Theme.secondaryText
            }
        }
    }
}
