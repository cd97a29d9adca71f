import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// The chats area of the wide layout while no chat is open.
Rectangle {
    id: panel
    objectName: "welcome-panel"
    required property AppShellState shell
    color: Theme.withAlpha(Theme.brand, Theme.dark ? 0.035 : 0.025)

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: Math.min(440, panel.width - 48)
        spacing: 0
        transformOrigin: Item.Center
        scale: 0.88
        Component.onCompleted: scale = 1
        Behavior on scale { NumberAnimation { duration: Theme.motion(400); easing.type: Easing.OutBack } }

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: 104
            height: 104
            radius: 52
            color: Theme.withAlpha(Theme.brand, Theme.dark ? 0.2 : 0.12)
            // The glow around the disc.
            Rectangle {
                anchors.centerIn: parent
                width: parent.width + 28
                height: width
                radius: width / 2
                z: -1
                color: Theme.withAlpha(Theme.brand, Theme.dark ? 0.07 : 0.05)
            }
            Icon {
                anchors.centerIn: parent
                name: "forum"
                size: 50
                color: Theme.brand
            }
        }
        Text {
            Layout.topMargin: 28
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "选择一个聊天开始"
            font.pixelSize: Theme.headlineSmall.font.pixelSize
            font.weight: Font.ExtraBold
            color: Theme.text
        }
        Text {
            Layout.topMargin: 10
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: panel.shell.localMode
                  ? "Corvena 是一个独立社交 App 原型。当前消息、群组和广场使用本地演示数据。"
                  : "选择一个会话，开始你的下一段对话。"
            font: Theme.bodyMedium.font
            lineHeight: Theme.bodyMedium.lineHeight
            color: Theme.secondaryText
        }
        Rectangle {
            objectName: "welcome-status"
            Layout.topMargin: 22
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: statusRow.implicitWidth + 24
            implicitHeight: 32
            radius: 16
            color: Theme.withAlpha(Theme.brand, Theme.dark ? 0.16 : 0.09)
            Row {
                id: statusRow
                anchors.centerIn: parent
                spacing: 6
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: panel.shell.localMode ? "offline_bolt" : "cloud_done"
                    size: 16
                    color: Theme.brand
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: panel.shell.localMode ? "本地演示已就绪" : "服务已连接"
                    font.pixelSize: 12
                    font.weight: Font.Bold
                    color: Theme.brand
                }
            }
        }
    }
}
