import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The chat's header: back, the title with its presence or member line and
// the end-to-end mark, search, the call menu and the avatar; under it the
// group chat's running meeting, or the banner of a direct chat with someone
// who is not a friend yet.
Column {
    id: header
    required property ChatPageController controller
    property bool showBack: false
    // The shell's title and initials, used until the repository knows the chat.
    property string fallbackTitle
    property string fallbackInitials
    signal back()
    signal encryption()

    readonly property var view: controller.header
    readonly property bool selecting: controller.selecting

    Rectangle {
        objectName: "chat-normal-header"
        width: header.width
        height: 64
        color: Theme.surface
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
        }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: header.showBack || header.selecting ? 8 : 20
            anchors.rightMargin: 12
            spacing: 10
            IconButton {
                objectName: "chat-back"
                visible: header.showBack || header.selecting
                iconName: header.selecting ? "close" : "arrow_back"
                tone: Theme.text
                tooltip: header.selecting ? "取消选择" : "返回聊天列表"
                onClicked: header.selecting ? header.controller.clearSelection() : header.back()
            }
            Avatar {
                objectName: "chat-peer-avatar"
                visible: !header.selecting
                size: 42
                initial: header.view.initials || header.fallbackInitials
                HoverHandler {
                    enabled: (header.view.peerId || "").length > 0
                    cursorShape: Qt.PointingHandCursor
                }
                TapHandler {
                    enabled: (header.view.peerId || "").length > 0
                    onTapped: header.controller.openPeerProfile()
                }
            }
            ColumnLayout {
                objectName: "chat-title"
                Layout.fillWidth: true
                spacing: 1
                TapHandler {
                    enabled: !header.selecting && (header.view.titleTappable === true || (header.view.peerId || "").length > 0)
                    cursorShape: Qt.PointingHandCursor
                    // A direct chat's title opens the peer's profile; a group's, the group's page.
                    onTapped: (header.view.peerId || "").length > 0 ? header.controller.openPeerProfile()
                                                                     : header.controller.openGroupInfo()
                }
                Text {
                    Layout.fillWidth: true
                    text: header.selecting ? "已选择 " + header.controller.selectedIds.length + " 条消息"
                                           : (header.view.title || header.fallbackTitle)
                    elide: Text.ElideRight
                    font: Theme.titleMedium.font
                    color: Theme.text
                }
                Row {
                    Layout.fillWidth: true
                    visible: !header.selecting && (header.view.status || "").length > 0
                    spacing: 8
                    Text {
                        objectName: "chat-status"
                        text: header.view.status || ""
                        font.pixelSize: 12
                        font.weight: header.view.statusOnline ? Font.DemiBold : Font.Normal
                        color: header.view.statusOnline ? Theme.brand : Theme.secondaryText
                    }
                    Row {
                        visible: header.view.endToEnd === true
                        spacing: 3
                        Icon {
                            name: "verified_user"
                            size: 13
                            color: Theme.tertiaryAccent
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            text: "端到端加密"
                            font.pixelSize: 11
                            font.weight: Font.Bold
                            color: Theme.tertiaryAccent
                        }
                    }
                }
            }
            // The API keeps failing: a small ring until it answers again.
            Loader {
                active: header.view.connectionIssue === true
                visible: active && !header.selecting
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                sourceComponent: BusySpinner {
                    objectName: "chat-connection-ring"
                    thickness: 2
                }
            }
            // The parts below are made only for the chats that have them.
            Loader {
                active: header.view.settingsMenu === true
                visible: active && !header.selecting
                sourceComponent: PrivateChatMenu {
                    encrypted: header.view.encrypted === true
                    canManageEncryption: header.controller.encryptionAvailable
                                         && header.view.canManageEncryption === true
                    tone: Theme.text
                    onSearch: header.controller.openSearch()
                    onEncryption: header.encryption()
                }
            }
            IconButton {
                objectName: "message-search"
                visible: !header.selecting && header.view.searchButton === true
                iconName: "search"
                tone: Theme.text
                tooltip: "搜索历史消息"
                onClicked: header.controller.openSearch()
            }
            IconButton {
                objectName: "chat-meeting"
                visible: !header.selecting && header.view.meetingBanner === true
                iconName: "videocam"
                tone: Theme.text
                tooltip: "群组会议"
                onClicked: header.controller.openGroupMeeting()
            }
            IconButton {
                id: callButton
                objectName: "chat-call"
                visible: !header.selecting && header.view.callMenu === true
                enabled: header.view.callEnabled === true
                opacity: enabled ? 1 : 0.38
                iconName: "call"
                tone: Theme.text
                tooltip: "语音 / 视频通话"
                onClicked: callMenu.ensure().open()
                FirstUseLoader {
                    id: callMenu
                    sourceComponent: PopupMenu {
                        objectName: "chat-call-menu"
                        parent: callButton
                        x: callButton.width - width
                        y: callButton.height + 4
                        PopupMenuItem {
                            objectName: "chat-call-audio"
                            text: "语音通话"
                            onTriggered: header.controller.startCall("audio")
                        }
                        PopupMenuItem {
                            objectName: "chat-call-video"
                            text: "视频通话"
                            onTriggered: header.controller.startCall("video")
                        }
                    }
                }
            }
        }
    }

    Loader {
        width: header.width
        active: header.controller.meetingBanner !== null && header.controller.meetingBanner.shown
        visible: active && !header.controller.search && !header.selecting
        sourceComponent: GroupMeetingBanner {
            banner: header.controller.meetingBanner
            width: header.width
        }
    }

    Loader {
        width: header.width
        active: header.view.strangerBanner === true && !header.controller.search
        visible: active
        sourceComponent: Rectangle {
            objectName: "stranger-message-banner"
            width: header.width
            height: 52
            color: Theme.withAlpha(Theme.brand, Theme.dark ? 0.12 : 0.06)
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 8
                spacing: 10
                Icon {
                    name: "person_add"
                    size: 20
                    color: Theme.brand
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    Text {
                        text: "你们还不是好友"
                        font: Theme.labelLarge.font
                        color: Theme.text
                    }
                    Text {
                        Layout.fillWidth: true
                        text: header.view.strangerText || ""
                        font: Theme.bodySmall.font
                        color: Theme.secondaryText
                        elide: Text.ElideRight
                    }
                }
                TextButton {
                    objectName: "stranger-view-profile"
                    text: "查看主页"
                    visible: (header.view.peerId || "").length > 0
                    onClicked: header.controller.openPeerProfile()
                }
            }
        }
    }
}
