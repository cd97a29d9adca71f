import QtQuick
import Corvena.Ui

// The notification assistant's round badge with its unread count.
Item {
    id: avatar
    property int count: 0
    property real size: 44
    implicitWidth: size
    implicitHeight: size
    Accessible.role: Accessible.Graphic
    Accessible.name: count < 1 ? "通知助手" : "通知助手，" + count + " 条未读"

    SoftShadow {
        anchors.fill: face
        radius: face.radius
        spread: avatar.size * 0.22
        drop: avatar.size * 0.08
        strength: 0.28
    }
    Rectangle {
        id: face
        objectName: "notification-assistant-avatar"
        anchors.fill: parent
        radius: width / 2
        border.width: 1.2
        border.color: Qt.rgba(1, 1, 1, 0.42)
        gradient: Gradient {
            orientation: Gradient.Vertical
            GradientStop { position: 0; color: "#FF9058" }
            GradientStop { position: 1; color: "#F04C52" }
        }
        Icon {
            anchors.centerIn: parent
            name: "notifications"
            size: avatar.size * 0.58
            color: "white"
        }
    }
    Rectangle {
        objectName: "notification-assistant-avatar-badge"
        visible: avatar.count > 0
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.rightMargin: -5
        anchors.topMargin: -4
        height: 18
        width: Math.max(18, badgeLabel.implicitWidth + 10)
        radius: 9
        color: "#EF4B51"
        Text {
            id: badgeLabel
            anchors.centerIn: parent
            text: avatar.count >= 100 ? "99+" : String(avatar.count)
            font.pixelSize: Theme.labelSmall.font.pixelSize
            font.weight: Font.Bold
            color: "white"
        }
    }
}
