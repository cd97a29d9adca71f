import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// A group's page: its profile with the content tabs, or one of its member
// views (members, administrators, permissions above the members, banned).
Rectangle {
    id: page
    objectName: "group-management-page"
    required property GroupManagementState controller
    readonly property bool profile: controller.mode === "profile"
    color: Theme.background

    Component.onDestruction: controller.close()

    PageHeader {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 4
        title: page.profile ? "" : page.controller.title
        scrolled: flick.contentY > 1
        onBack: page.controller.close()
    }
    TextButton {
        objectName: "group-edit"
        anchors.right: header.right
        anchors.rightMargin: 16
        anchors.verticalCenter: header.verticalCenter
        visible: page.profile && page.controller.canManage
        enabled: page.controller.groupKnown
        text: "编辑"
        onClicked: page.controller.editProfile()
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
            width: Math.min(flick.width - 32, page.profile ? 720 : 680)
            spacing: 14

            // --- Profile --------------------------------------------------
            Loader {
                Layout.fillWidth: true
                active: page.profile
                visible: active
                sourceComponent: GroupProfileView { controller: page.controller }
            }

            // --- Member views ---------------------------------------------
            Loader {
                Layout.fillWidth: true
                active: page.controller.mode === "permissions" && page.controller.permissionsVisible
                visible: active
                sourceComponent: GroupPermissionsPanel { controller: page.controller }
            }
            Text {
                objectName: "group-muted-note"
                Layout.fillWidth: true
                visible: !page.profile && page.controller.mutedNote.length > 0
                text: page.controller.mutedNote
                wrapMode: Text.Wrap
                font: Theme.bodySmall.font
                color: Theme.secondaryText
            }
            FilledTextField {
                id: search
                objectName: "group-member-search"
                Layout.fillWidth: true
                visible: !page.profile
                leadingIcon: "search"
                placeholderText: "搜索成员昵称或用户名"
                maximumLength: 80
                rightPadding: text.length > 0 ? 48 : 18
                onTextChanged: page.controller.searchMembers(text)
                IconButton {
                    objectName: "group-member-search-clear"
                    anchors.right: parent.right
                    anchors.rightMargin: 6
                    anchors.verticalCenter: parent.verticalCenter
                    visible: search.text.length > 0
                    iconName: "close"
                    tooltip: "清空搜索"
                    onClicked: {
                        search.text = ""
                        page.controller.searchMembers("")
                    }
                }
            }
            BusySpinner {
                Layout.alignment: Qt.AlignHCenter
                visible: !page.profile && page.controller.loading
                implicitWidth: 28
                implicitHeight: 28
            }
            RowLayout {
                Layout.fillWidth: true
                visible: !page.profile && !page.controller.loading && page.controller.error.length > 0
                TransientNotice {
                    objectName: "group-members-error"
                    Layout.fillWidth: true
                    message: page.controller.error
                }
                TextButton {
                    objectName: "group-members-retry"
                    text: "重试"
                    onClicked: page.controller.retry()
                }
            }
            GroupSettingsSection {
                objectName: "group-member-section"
                Layout.fillWidth: true
                visible: !page.profile && page.controller.accessLoaded
                GroupSettingsRow {
                    objectName: "group-add-admin"
                    Layout.fillWidth: true
                    visible: page.controller.mode === "admins" && page.controller.canSetRoles
                    iconName: "person_add"
                    label: "添加管理员"
                    labelTone: Theme.brand
                    onClicked: page.controller.openAdmins()
                }
                Repeater {
                    model: page.profile ? null : page.controller.members
                    GroupMemberRow {
                        Layout.fillWidth: true
                        repository: page.controller.repository
                        onClicked: page.controller.openMember(memberId)
                    }
                }
                Text {
                    objectName: "group-members-empty"
                    Layout.fillWidth: true
                    Layout.margins: 18
                    visible: page.controller.emptyText.length > 0
                    text: page.controller.emptyText
                    horizontalAlignment: Text.AlignHCenter
                    font: Theme.bodyMedium.font
                    color: Theme.secondaryText
                }
                TextButton {
                    objectName: "group-members-more"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.bottomMargin: 8
                    visible: page.controller.hasMore
                    enabled: !page.controller.loadingMore
                    text: page.controller.loadingMore ? "加载中…" : "加载更多"
                    onClicked: page.controller.more()
                }
            }
            Text {
                Layout.fillWidth: true
                visible: page.controller.mode === "admins" || page.controller.showBanned
                text: page.controller.showBanned ? "解封不会自动恢复成员身份"
                                                 : "管理员协助维护群组。群主可以调整管理员身份。"
                wrapMode: Text.Wrap
                font: Theme.bodySmall.font
                color: Theme.secondaryText
            }
        }
    }

    GroupConfirmDialog {
        controller: page.controller
        shown: page.StackView.view === null || page.StackView.status === StackView.Active
    }
}
