import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The official announcement, opened once per account until "知道了"; takes
// no room in the chat list.
Item {
    id: notice
    required property AppShellState shell
    implicitWidth: 0
    implicitHeight: 0

    OfficialNoticeState {
        id: announcement
        shell: notice.shell
        onChanged: {
            if (announcement.dialogOpen && !dialog.visible)
                dialog.open()
        }
    }

    Popup {
        id: dialog
        objectName: "official-announcement"
        parent: Overlay.overlay
        modal: true
        focus: true
        anchors.centerIn: Overlay.overlay
        width: Math.min(420, (parent ? parent.width : 420) - 48)
        height: Math.min(implicitHeight, (parent ? parent.height : 720) * 0.75)
        padding: 24
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: announcement.dismiss()
        Overlay.modal: DialogScrim {}
        background: Rectangle {
            radius: 26
            color: Theme.surface
            border.width: 0.75
            border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
            SoftShadow {
                radius: parent.radius
                spread: 16
                drop: 6
                strength: Theme.dialogShadowOpacity
            }
        }
        contentItem: ColumnLayout {
            spacing: 14
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Rectangle {
                    implicitWidth: 32
                    implicitHeight: 32
                    radius: 16
                    color: Theme.withAlpha(Theme.brand, Theme.dark ? 0.22 : 0.12)
                    Icon {
                        anchors.centerIn: parent
                        name: "campaign"
                        size: 18
                        color: Theme.brand
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: "官方公告"
                    font.pixelSize: Theme.labelLarge.font.pixelSize
                    font.weight: Font.DemiBold
                    color: Theme.brand
                }
                IconButton {
                    objectName: "official-announcement-close"
                    iconName: "close"
                    tooltip: "关闭公告"
                    onClicked: dialog.close()
                }
            }
            Flickable {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredHeight: texts.implicitHeight
                contentHeight: texts.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ColumnLayout {
                    id: texts
                    width: parent.width
                    spacing: 10
                    Text {
                        objectName: "official-announcement-title"
                        Layout.fillWidth: true
                        text: announcement.title
                        wrapMode: Text.Wrap
                        font.pixelSize: Theme.titleLarge.font.pixelSize
                        font.weight: Font.DemiBold
                        color: Theme.text
                    }
                    Text {
                        Layout.fillWidth: true
                        text: announcement.body
                        wrapMode: Text.Wrap
                        font.pixelSize: Theme.bodyMedium.font.pixelSize
                        lineHeight: 1.65
                        color: Theme.secondaryText
                    }
                }
            }
            FilledButton {
                objectName: "official-announcement-ack"
                Layout.fillWidth: true
                implicitHeight: 46
                text: "知道了"
                onClicked: {
                    announcement.acknowledge()
                    dialog.close()
                }
            }
        }
    }
}
