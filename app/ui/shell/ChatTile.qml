import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// One row of the chat list: the avatar with its presence dot, the name with
// the pin, mute, outbox and read marks and the time, the last sender, and the
// preview (or the unsent draft) with the unread badge.
Rectangle {
    id: tile
    required property string chatId
    required property string name
    required property string initials
    required property string preview
    required property string time
    required property string sender
    required property string draft
    required property string kind
    required property string badgeText
    required property int unread
    required property bool muted
    required property bool pinned
    required property bool online
    required property bool lastIsMine
    required property bool lastReadByPeer
    required property bool assistant
    required property string outbox
    required property string peerId
    // The member badge after a direct chat's name asks through it.
    property var repository: null
    // The chat list's meeting marks of group chats; null without calls.
    property GroupMeetingIndicators meetingIndicators: null
    property bool selected: false
    // The row the arrow keys reached while the list has the keyboard.
    property bool keyboardCurrent: false
    signal activated()
    signal menuRequested(real x, real y)

    objectName: "chat-row:" + chatId
    implicitHeight: tile.sender.length > 0 ? 86 : 72
    radius: 16
    color: selected ? Theme.withAlpha(Theme.brand, Theme.dark ? 0.20 : 0.13)
         : hover.hovered ? Theme.withAlpha(Theme.text, Theme.hoverOpacity * 1.4)
         : pinned ? Theme.withAlpha(Theme.brand, Theme.dark ? 0.07 : 0.04) : "transparent"
    border.width: selected ? 1 : 0
    border.color: Theme.withAlpha(Theme.brand, 0.7)
    Behavior on color { ColorAnimation { duration: Theme.motion(120) } }

    Accessible.role: Accessible.ListItem
    Accessible.name: name + "，" + preview

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 12

        Item {
            implicitWidth: 48
            implicitHeight: 48
            Layout.alignment: Qt.AlignVCenter
            Avatar {
                visible: !tile.assistant
                anchors.fill: parent
                size: 48
                initial: tile.initials.length > 0 ? tile.initials : tile.name.slice(0, 1)
            }
            Rectangle {
                objectName: "service-avatar"
                visible: tile.assistant
                anchors.fill: parent
                radius: width * 0.2
                color: Theme.tertiaryAccent
                Icon {
                    anchors.centerIn: parent
                    name: "campaign"
                    size: parent.width * 0.62
                    color: Theme.surface
                }
                Rectangle {
                    objectName: "service-avatar-badge"
                    visible: tile.unread > 0
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.rightMargin: -5
                    anchors.topMargin: -5
                    height: 18
                    width: Math.max(18, serviceCount.implicitWidth + 10)
                    radius: 9
                    color: Theme.danger
                    border.width: 1.5
                    border.color: Theme.surface
                    Text {
                        id: serviceCount
                        anchors.centerIn: parent
                        text: tile.unread >= 100 ? "99+" : String(tile.unread)
                        font.pixelSize: Theme.labelSmall.font.pixelSize
                        font.weight: Font.Bold
                        color: Theme.onDanger
                    }
                }
            }
            Rectangle {
                objectName: "presence-dot"
                visible: tile.online && !tile.assistant
                width: 13
                height: 13
                radius: 6.5
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                color: Theme.brand
                border.width: 2
                border.color: Theme.surface
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 3

            RowLayout {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    // Only as wide as the name, so the badge follows it; shrinks with an ellipsis.
                    text: tile.name
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: Theme.titleSmall.font.pixelSize
                    font.weight: Font.Bold
                    color: Theme.text
                }
                MembershipBadge {
                    id: memberBadge
                    repository: tile.repository
                    userId: tile.peerId
                    userName: tile.name
                }
                GroupMeetingHeaderIndicator {
                    indicators: tile.meetingIndicators
                    chatId: tile.kind === "group" ? tile.chatId : ""
                }
                Item { Layout.fillWidth: true }
                Icon {
                    visible: tile.pinned
                    objectName: "pin-mark"
                    name: "push_pin"
                    size: 14
                    color: Theme.brand
                }
                Icon {
                    visible: tile.muted
                    objectName: "mute-mark"
                    name: "notifications_off"
                    size: 14
                    color: Theme.secondaryText
                }
                Icon {
                    visible: tile.outbox.length > 0
                    objectName: "outbox-mark"
                    name: tile.outbox === "failed" ? "error" : "schedule"
                    size: 15
                    color: tile.outbox === "failed" ? Theme.error : Theme.secondaryText
                }
                Icon {
                    visible: tile.lastIsMine && tile.outbox.length === 0
                    name: tile.lastReadByPeer ? "done_all" : "done"
                    size: 16
                    color: Theme.brand
                }
                Text {
                    text: tile.time
                    font: Theme.labelSmall.font
                    color: Theme.secondaryText
                }
            }
            Text {
                Layout.fillWidth: true
                visible: tile.sender.length > 0
                text: tile.sender
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Theme.labelMedium.font.pixelSize
                font.weight: Font.DemiBold
                color: Theme.secondaryText
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    Layout.fillWidth: true
                    textFormat: Text.StyledText
                    text: tile.draft.length > 0
                          ? "<font color=\"" + Theme.error + "\">[草稿]</font> " + tile.escaped(tile.draft)
                          : tile.outbox === "failed"
                            ? "<font color=\"" + Theme.error + "\">[发送失败]</font> " + tile.escaped(tile.preview)
                            : tile.escaped(tile.preview)
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: Theme.bodySmall.font
                    color: Theme.secondaryText
                }
                Rectangle {
                    objectName: "unread-badge"
                    visible: tile.badgeText.length > 0
                    implicitHeight: 20
                    implicitWidth: Math.max(20, badge.implicitWidth + 12)
                    radius: 10
                    color: tile.muted ? Theme.outlineVariant : Theme.unreadBadge
                    Text {
                        id: badge
                        anchors.centerIn: parent
                        text: tile.badgeText
                        font.pixelSize: Theme.labelSmall.font.pixelSize
                        font.weight: Font.Bold
                        color: tile.muted ? Theme.secondaryText : Theme.onUnreadBadge
                    }
                }
            }
        }
    }

    function escaped(text) {
        return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/\n/g, " ")
    }

    FocusRing {
        cornerRadius: tile.radius
        visible: tile.keyboardCurrent
    }
    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        acceptedButtons: Qt.LeftButton
        onTapped: tile.activated()
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (eventPoint) => {
            if (!tile.assistant)
                tile.menuRequested(eventPoint.position.x, eventPoint.position.y)
        }
    }
}
