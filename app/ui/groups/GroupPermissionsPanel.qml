import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// What plain members may do, and slow mode; saved in one press.
ColumnLayout {
    id: panel
    required property GroupManagementState controller
    readonly property var flags: controller.permissions
    spacing: 14

    component PermissionSwitch: GroupSettingsRow {
        id: row
        property string flag
        property bool on: panel.flags[flag] === true
        property bool compact: true
        iconName: ""
        implicitHeight: compact ? 44 : 60
        trailing: Component {
            Rectangle {
                id: track
                implicitWidth: 42
                implicitHeight: 24
                radius: 12
                color: row.on ? Theme.brand : Theme.outlineVariant
                Behavior on color { ColorAnimation { duration: Theme.motion(160) } }
                Rectangle {
                    width: 18
                    height: 18
                    radius: 9
                    y: 3
                    x: row.on ? track.width - width - 3 : 3
                    color: Theme.surface
                    Behavior on x { NumberAnimation { duration: Theme.motion(160); easing.type: Easing.OutCubic } }
                }
            }
        }
        Accessible.role: Accessible.CheckBox
        Accessible.checked: on
        onClicked: panel.controller.setPermission(flag, !on)
    }

    GroupSettingsSection {
        Layout.fillWidth: true
        PermissionSwitch {
            objectName: "group-send-messages"
            Layout.fillWidth: true
            compact: false
            flag: "sendMessages"
            label: "成员可发送消息"
            subtitle: "关闭后普通成员不能发送消息，等同于全员禁言"
        }
    }

    GroupSettingsSection {
        Layout.fillWidth: true
        GroupSettingsRow {
            id: mediaHead
            property bool open: true
            objectName: "group-permissions-media"
            Layout.fillWidth: true
            iconName: "perm_media"
            label: "媒体和文件"
            subtitle: "图片、视频、贴纸、音乐、文件和语音"
            trailing: Component { Icon { name: mediaHead.open ? "expand_less" : "expand_more"; size: 20; color: Theme.secondaryText } }
            onClicked: open = !open
        }
        PermissionSwitch {
            objectName: "group-permission-allMedia"
            Layout.fillWidth: true
            visible: mediaHead.open
            compact: false
            flag: "allMedia"
            on: panel.controller.allMedia
            label: "允许发送媒体"
            subtitle: "统一开关下列媒体权限"
        }
        Repeater {
            model: mediaHead.open ? [
                { flag: "sendImages", label: "图片" }, { flag: "sendVideos", label: "视频" },
                { flag: "sendStickers", label: "贴纸与 GIF" }, { flag: "sendMusic", label: "音乐" },
                { flag: "sendFiles", label: "文件" }, { flag: "sendVoice", label: "语音" },
                { flag: "sendVideoMessages", label: "视频消息" }, { flag: "linkPreviews", label: "链接预览" }
            ] : []
            PermissionSwitch {
                required property var modelData
                objectName: "group-permission-" + modelData.flag
                Layout.fillWidth: true
                Layout.leftMargin: 46
                flag: modelData.flag
                label: modelData.label
            }
        }
        GroupSettingsRow {
            id: managementHead
            property bool open: true
            objectName: "group-permissions-management"
            Layout.fillWidth: true
            iconName: "admin_panel_settings"
            label: "成员与群组管理"
            subtitle: "添加成员、修改信息和发言频率"
            trailing: Component { Icon { name: managementHead.open ? "expand_less" : "expand_more"; size: 20; color: Theme.secondaryText } }
            onClicked: open = !open
        }
        PermissionSwitch {
            objectName: "group-permission-addMembers"
            Layout.fillWidth: true
            Layout.leftMargin: 46
            visible: managementHead.open
            flag: "addMembers"
            label: "添加成员"
        }
        PermissionSwitch {
            objectName: "group-permission-editGroupInfo"
            Layout.fillWidth: true
            Layout.leftMargin: 46
            visible: managementHead.open
            flag: "editGroupInfo"
            label: "修改群组信息"
        }
        GroupSettingsRow {
            objectName: "group-slow-mode"
            Layout.fillWidth: true
            visible: managementHead.open
            iconName: "timer"
            tone: Theme.tertiaryAccent
            label: "慢速模式"
            subtitle: "限制普通成员连续发言间隔"
            value: panel.controller.slowModeIndex >= 0 ? panel.controller.slowModeLabels[panel.controller.slowModeIndex]
                                                       : panel.controller.slowModeSeconds + " 秒"
            onClicked: slowMenu.popup()
            PopupMenu {
                id: slowMenu
                objectName: "group-slow-mode-menu"
                Instantiator {
                    model: panel.controller.slowModeLabels
                    delegate: PopupMenuItem {
                        required property int index
                        required property string modelData
                        objectName: "group-slow-mode-" + index
                        text: modelData
                        onTriggered: panel.controller.chooseSlowMode(index)
                    }
                    onObjectAdded: (index, object) => slowMenu.insertItem(index, object)
                    onObjectRemoved: (index, object) => slowMenu.removeItem(object)
                }
            }
        }
    }

    FilledButton {
        objectName: "group-save-permissions"
        Layout.fillWidth: true
        implicitHeight: 48
        text: panel.controller.saving ? "保存中" : "保存成员权限"
        iconName: panel.controller.saving ? "" : "check"
        loading: panel.controller.saving
        enabled: panel.controller.permissionsDirty && !panel.controller.saving
        onClicked: panel.controller.savePermissions()
    }

    GroupSettingsSection {
        Layout.fillWidth: true
        GroupSettingsRow {
            objectName: "group-open-banned"
            Layout.fillWidth: true
            iconName: "block"
            tone: Theme.danger
            label: "已封禁"
            onClicked: panel.controller.openBanned()
        }
    }
}
