import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// Invitations and join requests: a group's managers make and revoke links
// and review requests; without a group the user joins by link or handle and
// follows their own requests.
Rectangle {
    id: page
    objectName: "group-admissions-page"
    required property GroupAdmissionsState controller
    readonly property bool manager: controller.manager
    color: Theme.background

    Component.onDestruction: controller.close()

    PageHeader {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 4
        title: page.controller.title
        scrolled: flick.contentY > 1
        onBack: page.controller.close()
    }

    Flickable {
        id: flick
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: body.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.DragOverBounds
        ScrollBar.vertical: ScrollBar {}
        // Pulling the list down loads again.
        onDragEnded: if (contentY < -64 && !page.controller.blocked) page.controller.reload()

        ColumnLayout {
            id: body
            x: (flick.width - width) / 2
            y: 8
            width: Math.min(flick.width - 32, 760)
            spacing: 14

            // --- Header card ---------------------------------------------
            GroupSettingsSection {
                Layout.fillWidth: true
                RowLayout {
                    Layout.fillWidth: true
                    Layout.margins: 16
                    spacing: 14
                    Rectangle {
                        Layout.alignment: Qt.AlignTop
                        implicitWidth: 40
                        implicitHeight: 40
                        radius: 12
                        color: Theme.withAlpha(Theme.brand, 0.12)
                        Icon {
                            anchors.centerIn: parent
                            name: page.manager ? "admin_panel_settings" : "lock"
                            size: 22
                            color: Theme.brand
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        Text {
                            Layout.fillWidth: true
                            text: page.manager ? "安全邀请 · 审核入群" : "加入私密群组"
                            font: Theme.titleMedium.font
                            color: Theme.text
                        }
                        Text {
                            Layout.fillWidth: true
                            text: page.manager
                                  ? "邀请一次性使用，审核通过前不开放群消息。管理员降级、邀请撤回或封禁会使旧邀请失效。"
                                  : "粘贴可信成员分享的群组链接，先确认群组信息，再加入。"
                            wrapMode: Text.Wrap
                            font: Theme.bodyMedium.font
                            lineHeight: Theme.bodyMedium.lineHeight
                            color: Theme.secondaryText
                        }
                    }
                }
            }

            BusySpinner {
                objectName: "group-admissions-loading"
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 28
                implicitHeight: 28
                visible: page.controller.loading
            }

            TransientNotice {
                objectName: "group-admissions-error"
                Layout.fillWidth: true
                message: page.controller.error
            }
            Text {
                objectName: "group-admissions-notice"
                Layout.fillWidth: true
                visible: text.length > 0
                text: page.controller.notice
                wrapMode: Text.Wrap
                font: Theme.bodyMedium.font
                color: Theme.text
            }

            // --- Join box (personal) -------------------------------------
            GroupSettingsSection {
                Layout.fillWidth: true
                visible: !page.manager
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.margins: 16
                    spacing: 12
                    FilledTextField {
                        objectName: "group-join-token"
                        Layout.fillWidth: true
                        label: "群组链接或用户名"
                        leadingIcon: "key"
                        placeholderText: page.controller.tokenHint
                        inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                        enabled: !page.controller.blocked
                        text: page.controller.token
                        onTextEdited: page.controller.token = text
                        onAccepted: page.controller.checkToken()
                    }
                    FilledButton {
                        objectName: "group-join-check"
                        Layout.alignment: Qt.AlignLeft
                        implicitHeight: 44
                        iconName: "search"
                        text: "查找群组"
                        enabled: !page.controller.blocked
                        onClicked: page.controller.checkToken()
                    }
                }
            }
            Item {
                id: previewSlot
                Layout.fillWidth: true
                visible: !page.manager
                clip: true
                implicitHeight: page.controller.hasPreview ? previewCard.implicitHeight : 0
                Behavior on implicitHeight {
                    enabled: !Theme.reducedMotion
                    NumberAnimation { duration: 200; easing.type: Easing.OutCubic }
                }
                GroupSettingsSection {
                    id: previewCard
                    objectName: "group-join-preview"
                    width: parent.width
                    visible: page.controller.hasPreview
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.margins: 16
                        spacing: 8
                        Text {
                            Layout.fillWidth: true
                            text: page.controller.previewName
                            elide: Text.ElideRight
                            font: Theme.titleLarge.font
                            color: Theme.text
                        }
                        Text {
                            Layout.fillWidth: true
                            visible: text.length > 0
                            text: page.controller.previewDescription
                            wrapMode: Text.Wrap
                            maximumLineCount: 4
                            elide: Text.ElideRight
                            font: Theme.bodyMedium.font
                            color: Theme.secondaryText
                        }
                        Text {
                            visible: text.length > 0
                            text: page.controller.previewMembers
                            font: Theme.bodySmall.font
                            color: Theme.secondaryText
                        }
                        Text {
                            Layout.fillWidth: true
                            text: page.controller.previewNeedsApproval ? "此邀请需要管理员审核。" : "此邀请可直接加入。"
                            wrapMode: Text.Wrap
                            font: Theme.bodyMedium.font
                            color: Theme.text
                        }
                        FilledButton {
                            objectName: "group-join-confirm"
                            Layout.topMargin: 4
                            implicitHeight: 44
                            text: page.controller.previewNeedsApproval ? "提交入群申请" : "确认加入"
                            enabled: !page.controller.blocked
                            onClicked: page.controller.join()
                        }
                    }
                }
            }

            // --- Invitations (managers) ----------------------------------
            ColumnLayout {
                Layout.fillWidth: true
                visible: page.manager && page.controller.canManage
                spacing: 12
                FilledButton {
                    objectName: "group-invite-create"
                    Layout.alignment: Qt.AlignLeft
                    implicitHeight: 44
                    iconName: "link"
                    text: "创建邀请链接"
                    enabled: !page.controller.blocked
                    onClicked: page.controller.createInvite()
                }
                GroupSettingsSection {
                    objectName: "group-invite-created"
                    Layout.fillWidth: true
                    visible: page.controller.createdLink.length > 0
                    color: Theme.withAlpha(Theme.brand, Theme.dark ? 0.16 : 0.07)
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.margins: 16
                        spacing: 8
                        Text {
                            Layout.fillWidth: true
                            text: page.controller.createdNote
                            wrapMode: Text.Wrap
                            font: Theme.bodyMedium.font
                            color: Theme.text
                        }
                        TextEdit {
                            objectName: "group-invite-link"
                            Layout.fillWidth: true
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.WrapAnywhere
                            text: page.controller.createdLink
                            font: Theme.bodyMedium.font
                            color: Theme.brand
                            selectionColor: Theme.withAlpha(Theme.brand, 0.3)
                        }
                        TextButton {
                            objectName: "group-invite-copy"
                            iconName: "content_copy"
                            text: "复制邀请链接"
                            onClicked: page.controller.copyCreatedLink()
                        }
                    }
                }
                Text {
                    Layout.topMargin: 6
                    text: "邀请记录"
                    font: Theme.titleSmall.font
                    color: Theme.secondaryText
                }
                Text {
                    visible: inviteList.count === 0
                    text: "还没有邀请记录。"
                    font: Theme.bodyMedium.font
                    color: Theme.secondaryText
                }
                Repeater {
                    id: inviteList
                    model: page.controller.invites
                    delegate: GroupSettingsSection {
                        id: inviteCard
                        required property string recordId
                        required property string title
                        required property string subtitle
                        required property bool pending
                        objectName: "group-invite-" + recordId
                        Layout.fillWidth: true
                        RowLayout {
                            Layout.fillWidth: true
                            Layout.margins: 16
                            spacing: 12
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                Text {
                                    Layout.fillWidth: true
                                    text: inviteCard.title
                                    font: Theme.labelLarge.font
                                    color: Theme.text
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: inviteCard.subtitle
                                    font: Theme.bodySmall.font
                                    color: Theme.secondaryText
                                }
                            }
                            TextButton {
                                objectName: "group-invite-revoke-" + inviteCard.recordId
                                visible: inviteCard.pending
                                text: "撤回邀请"
                                tone: Theme.danger
                                enabled: !page.controller.blocked
                                onClicked: page.controller.revoke(inviteCard.recordId)
                            }
                        }
                    }
                }
                TextButton {
                    objectName: "group-invite-more"
                    Layout.alignment: Qt.AlignHCenter
                    visible: page.controller.hasMoreInvites
                    text: "加载更多邀请"
                    enabled: !page.controller.blocked && !page.controller.loadingMore
                    onClicked: page.controller.moreInvites()
                }
            }

            // --- Requests ------------------------------------------------
            ColumnLayout {
                Layout.fillWidth: true
                visible: page.controller.showRequests
                spacing: 12
                Text {
                    Layout.topMargin: 6
                    text: page.manager ? "入群申请" : "我的入群申请"
                    font: Theme.titleSmall.font
                    color: Theme.secondaryText
                }
                Text {
                    visible: requestList.count === 0
                    text: "暂无入群申请。"
                    font: Theme.bodyMedium.font
                    color: Theme.secondaryText
                }
                Repeater {
                    id: requestList
                    model: page.controller.requests
                    delegate: GroupSettingsSection {
                        id: requestCard
                        required property string recordId
                        required property string title
                        required property string subtitle
                        required property string status
                        required property bool pending
                        objectName: "group-request-" + recordId
                        Layout.fillWidth: true
                        RowLayout {
                            Layout.fillWidth: true
                            Layout.margins: 16
                            spacing: 8
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                Text {
                                    Layout.fillWidth: true
                                    text: requestCard.title
                                    font: Theme.labelLarge.font
                                    color: requestCard.pending ? Theme.brand : Theme.secondaryText
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: requestCard.subtitle
                                    font: Theme.bodySmall.font
                                    color: Theme.secondaryText
                                }
                                Text {
                                    Layout.fillWidth: true
                                    visible: !page.manager && requestCard.status === "accepted"
                                    text: "已通过，返回后刷新群组列表。"
                                    font: Theme.bodySmall.font
                                    color: Theme.secondaryText
                                }
                            }
                            TextButton {
                                objectName: "group-request-profile-" + requestCard.recordId
                                visible: page.manager
                                text: "查看申请人"
                                onClicked: page.controller.openRequester(requestCard.recordId)
                            }
                            TextButton {
                                objectName: "group-request-cancel-" + requestCard.recordId
                                visible: !page.manager && requestCard.pending
                                text: "取消申请"
                                tone: Theme.secondaryText
                                enabled: !page.controller.blocked
                                onClicked: page.controller.actOnRequest(requestCard.recordId, "cancel")
                            }
                            TextButton {
                                objectName: "group-request-decline-" + requestCard.recordId
                                visible: page.manager && requestCard.pending
                                text: "拒绝"
                                tone: Theme.secondaryText
                                enabled: !page.controller.blocked
                                onClicked: page.controller.actOnRequest(requestCard.recordId, "decline")
                            }
                            FilledButton {
                                objectName: "group-request-accept-" + requestCard.recordId
                                visible: page.manager && requestCard.pending
                                implicitHeight: 40
                                text: "通过"
                                enabled: !page.controller.blocked
                                onClicked: page.controller.actOnRequest(requestCard.recordId, "accept")
                            }
                        }
                    }
                }
                TextButton {
                    objectName: "group-request-more"
                    Layout.alignment: Qt.AlignHCenter
                    visible: page.controller.hasMoreRequests
                    text: "加载更多申请"
                    enabled: !page.controller.blocked && !page.controller.loadingMore
                    onClicked: page.controller.moreRequests()
                }
            }
        }
    }

    GroupAdmissionsDialog {
        controller: page.controller
    }
}
