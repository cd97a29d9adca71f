import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Dialogs
import Corvena.Ui

// The group profile editor: avatar, name, handle and description, type and
// admission switches, and the rows into the group's settings views.
Rectangle {
    id: page
    objectName: "group-editor-page"
    required property GroupProfileEditorState controller
    color: Theme.background

    Component.onDestruction: controller.close()

    FileDialog {
        id: picker
        title: "设置头像"
        nameFilters: ["图片 (*.png *.jpg *.jpeg)"]
        currentFolder: DialogFolders.pictures
        onAccepted: page.controller.pickFile(selectedFile)
    }

    // The bar: no back arrow, "取消" in its place.
    Item {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 4
        height: 56
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: Theme.withAlpha(Theme.hairline, flick.contentY > 1 ? 1 : 0)
        }
    }
    TextButton {
        objectName: "group-editor-cancel"
        anchors.left: header.left
        anchors.leftMargin: 12
        anchors.verticalCenter: header.verticalCenter
        enabled: !page.controller.saving
        text: "取消"
        onClicked: page.controller.cancel()
    }
    IconButton {
        objectName: "group-editor-share"
        anchors.right: doneButton.left
        anchors.rightMargin: 4
        anchors.verticalCenter: header.verticalCenter
        iconName: "content_copy"
        tooltip: "复制群组链接"
        enabled: page.controller.canShare
        onClicked: page.controller.share()
    }
    TextButton {
        id: doneButton
        objectName: "group-editor-done"
        anchors.right: header.right
        anchors.rightMargin: 12
        anchors.verticalCenter: header.verticalCenter
        enabled: page.controller.canSave
        text: page.controller.saving ? "保存中…" : "完成"
        onClicked: page.controller.save()
    }

    Flickable {
        id: flick
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: body.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: body
            x: (flick.width - width) / 2
            y: 8
            width: Math.min(flick.width - 32, 680)
            spacing: 14

            Item {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                implicitWidth: 104
                implicitHeight: 104
                Avatar {
                    anchors.fill: parent
                    visible: page.controller.avatarPicked
                    size: 104
                    hasImage: page.controller.avatarPicked
                    image: page.controller.avatarImage
                    initial: page.controller.groupInitial
                }
                UserAvatar {
                    anchors.centerIn: parent
                    visible: !page.controller.avatarPicked
                    size: 104
                    name: page.controller.groupInitial
                    avatarUrl: page.controller.avatarUrl
                }
                MouseArea {
                    objectName: "group-editor-avatar"
                    anchors.fill: parent
                    enabled: !page.controller.saving
                    cursorShape: Qt.PointingHandCursor
                    onClicked: picker.open()
                }
            }
            TextButton {
                objectName: "group-editor-pick-avatar"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: -6
                text: "设置头像"
                enabled: !page.controller.saving
                onClicked: picker.open()
            }

            GroupSettingsSection {
                Layout.fillWidth: true
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.margins: 12
                    spacing: 10
                    FilledTextField {
                        objectName: "group-editor-name"
                        Layout.fillWidth: true
                        placeholderText: "群名称"
                        maximumLength: 80
                        enabled: !page.controller.saving
                        text: page.controller.name
                        onTextEdited: page.controller.name = text
                    }
                    FilledTextField {
                        objectName: "group-editor-handle"
                        Layout.fillWidth: true
                        label: "群用户名"
                        leadingIcon: "alternate_email"
                        maximumLength: 32
                        inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                        enabled: page.controller.handleEditable
                        text: page.controller.handle
                        onTextEdited: page.controller.handle = text
                    }
                    FilledTextField {
                        objectName: "group-editor-description"
                        Layout.fillWidth: true
                        label: "简介（最多100字）"
                        placeholderText: "告诉大家这个群组聊什么"
                        maximumLength: 100
                        enabled: !page.controller.saving
                        text: page.controller.description
                        onTextEdited: page.controller.description = text
                    }
                }
            }

            GroupSettingsSection {
                Layout.fillWidth: true
                GroupSettingsRow {
                    id: typeRow
                    objectName: "group-editor-type"
                    Layout.fillWidth: true
                    iconName: "public"
                    label: "群组类型"
                    value: page.controller.typeLabel
                    actionable: page.controller.isOwner && !page.controller.saving
                    onClicked: typeMenu.popup(typeRow, typeRow.width - typeMenu.width, typeRow.height)
                }
                GroupSwitchRow {
                    objectName: "group-editor-approval"
                    Layout.fillWidth: true
                    label: "入群验证"
                    subtitle: "关闭后直接加入，开启后由群主或管理员审核"
                    on: page.controller.joinRequiresApproval
                    actionable: page.controller.canManage && !page.controller.saving
                    onSwitched: (value) => page.controller.joinRequiresApproval = value
                }
                GroupSwitchRow {
                    objectName: "group-editor-hide-profiles"
                    Layout.fillWidth: true
                    label: "隐藏成员资料"
                    subtitle: "仅限制从本群查看成员资料，本人及互关好友除外"
                    on: page.controller.restrictMemberProfiles
                    actionable: page.controller.canManage && !page.controller.saving && page.controller.privacyLoaded
                    onSwitched: (value) => page.controller.restrictMemberProfiles = value
                }
                GroupSwitchRow {
                    id: limitDm
                    objectName: "group-editor-limit-dm"
                    Layout.fillWidth: true
                    label: "限制成员私聊"
                    subtitle: "禁止从本群成员身份直接发起私聊"
                    on: page.controller.restrictMemberDirectMessages
                    actionable: page.controller.canManage && !page.controller.saving && page.controller.privacyLoaded
                    onSwitched: (value) => page.controller.restrictMemberDirectMessages = value
                }
                GroupSettingsRow {
                    objectName: "group-editor-admissions"
                    Layout.fillWidth: true
                    visible: page.controller.supportsAdmissions
                    iconName: "link"
                    tone: Theme.secondaryAccent
                    label: "邀请链接与入群审核"
                    actionable: !page.controller.saving
                    onClicked: page.controller.openAdmissions()
                }
                GroupSettingsRow {
                    objectName: "group-editor-listing"
                    Layout.fillWidth: true
                    visible: page.controller.isOwner
                    iconName: "travel_explore"
                    tone: Theme.tertiaryAccent
                    label: "群组公域展示"
                    actionable: !page.controller.saving
                    onClicked: page.controller.openListing()
                }
                GroupSettingsRow {
                    objectName: "group-editor-benefits"
                    Layout.fillWidth: true
                    visible: page.controller.canManage && page.controller.offersBenefits
                    iconName: "workspace_premium"
                    tone: Theme.tertiaryAccent
                    label: "群组权益"
                    actionable: !page.controller.saving
                    onClicked: page.controller.openBenefits()
                }
            }

            GroupSettingsSection {
                Layout.fillWidth: true
                GroupSettingsRow {
                    objectName: "group-editor-permissions"
                    Layout.fillWidth: true
                    iconName: "tune"
                    label: "成员权限"
                    actionable: !page.controller.saving
                    onClicked: page.controller.openPermissions()
                }
                GroupSettingsRow {
                    objectName: "group-editor-admins"
                    Layout.fillWidth: true
                    iconName: "admin_panel_settings"
                    label: "管理员"
                    actionable: !page.controller.saving
                    onClicked: page.controller.openAdmins()
                }
            }

            GroupSettingsSection {
                Layout.fillWidth: true
                visible: page.controller.canManage
                GroupSettingsRow {
                    objectName: "group-editor-banned"
                    Layout.fillWidth: true
                    iconName: "block"
                    tone: Theme.error
                    label: "已封禁成员"
                    actionable: !page.controller.saving
                    onClicked: page.controller.openBanned()
                }
            }

            TransientNotice {
                objectName: "group-editor-error"
                Layout.fillWidth: true
                message: page.controller.error
            }
        }
    }

    PopupMenu {
        id: typeMenu
        PopupMenuItem {
            objectName: "group-type-private"
            text: (page.controller.visibility === "private" ? "✓ " : "") + "私有群组 · 通过邀请链接或好友邀请加入"
            onTriggered: page.controller.chooseVisibility("private")
        }
        PopupMenuItem {
            objectName: "group-type-public"
            text: (page.controller.visibility === "public" ? "✓ " : "") + "公开群组 · 可以在公开群组目录中找到"
            onTriggered: page.controller.chooseVisibility("public")
        }
    }
}
