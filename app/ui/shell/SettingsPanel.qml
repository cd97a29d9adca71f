import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// The me section: the signed-in account and the way to the saved accounts.
PanelScaffold {
    id: settings
    objectName: "settings-panel"
    required property AppShellState shell
    signal openAccounts()
    title: "我的"

    ColumnLayout {
        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.topMargin: 12
        width: Math.min(parent.width - 40, 560)
        spacing: 16

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 96
            radius: 20
            color: Theme.surface
            border.width: 0.75
            border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
            RowLayout {
                anchors.fill: parent
                anchors.margins: 18
                spacing: 16
                Avatar {
                    size: 60
                    image: settings.shell.accountAvatar
                    hasImage: settings.shell.hasAccountAvatar
                    initial: settings.shell.accountInitial
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        objectName: "me-name"
                        Layout.fillWidth: true
                        text: settings.shell.accountName
                        elide: Text.ElideRight
                        font: Theme.titleLarge.font
                        color: Theme.text
                    }
                    Text {
                        Layout.fillWidth: true
                        visible: settings.shell.accountHandle.length > 0
                        text: "@" + settings.shell.accountHandle
                        elide: Text.ElideRight
                        font: Theme.bodyMedium.font
                        color: Theme.secondaryText
                    }
                }
            }
        }

        ListRow {
            objectName: "me-profile"
            Layout.fillWidth: true
            visible: settings.shell.profiles.available
            title: "我的主页"
            subtitle: "资料、动态与名片"
            onClicked: settings.shell.profiles.openOwnProfile()
        }
        ListRow {
            objectName: "me-edit-profile"
            Layout.fillWidth: true
            visible: settings.shell.profiles.available
            title: "编辑个人资料"
            subtitle: "名字、用户名、签名与头像"
            onClicked: settings.shell.profiles.openEditor()
        }
        ListRow {
            objectName: "me-accounts"
            Layout.fillWidth: true
            title: "切换账号"
            subtitle: "管理本机保存的账号"
            onClicked: settings.openAccounts()
        }

        ListRow {
            objectName: "me-settings"
            Layout.fillWidth: true
            title: "设置"
            onClicked: settings.shell.openSettings()
        }
    }
}
