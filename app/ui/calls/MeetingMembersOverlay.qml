import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The meeting's members over the page: a panel at the right edge of a wide
// window, a sheet at the bottom of a narrow one. The raised-hand queue for
// hosts, the search field and the member list with each member's menu.
Item {
    id: overlay
    required property MeetingMembersState members

    objectName: "meeting-members-overlay"
    visible: members.open
    readonly property bool wide: width >= 760

    Rectangle {
        anchors.fill: parent
        color: Theme.withAlpha("black", 0.45)
        TapHandler { onTapped: overlay.members.setOpen(false) }
    }

    Rectangle {
        id: panel
        objectName: "meeting-members-panel"
        x: overlay.wide ? overlay.width - width - 12 : 10
        y: overlay.wide ? 12 : overlay.height - height - 10
        width: overlay.wide ? 376 : overlay.width - 20
        height: overlay.wide ? overlay.height - 24 : Math.max(280, Math.min(620, overlay.height * 0.66))
        radius: 22
        color: Theme.surface
        border.width: 0.75
        border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
        TapHandler {}

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 14
            spacing: 10
            Rectangle {
                visible: !overlay.wide
                Layout.alignment: Qt.AlignHCenter
                width: 36
                height: 4
                radius: 2
                color: Theme.withAlpha(Theme.text, 0.18)
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    text: "参会成员"
                    font: Theme.titleMedium.font
                    color: Theme.text
                }
                Rectangle {
                    implicitWidth: countText.implicitWidth + 14
                    implicitHeight: 22
                    radius: 11
                    color: Theme.withAlpha(Theme.brand, 0.12)
                    Text {
                        id: countText
                        anchors.centerIn: parent
                        text: overlay.members.participantCount
                        font: Theme.labelMedium.font
                        color: Theme.brand
                    }
                }
                Item { Layout.fillWidth: true }
                IconButton {
                    objectName: "meeting-members-close"
                    iconName: "close"
                    tooltip: "关闭"
                    onClicked: overlay.members.setOpen(false)
                }
            }

            // The raised-hand queue.
            Rectangle {
                objectName: "meeting-hand-queue"
                visible: overlay.members.queueShown
                Layout.fillWidth: true
                implicitHeight: queueColumn.implicitHeight + 16
                radius: 16
                color: Theme.withAlpha(Theme.tertiaryAccent, 0.12)
                ColumnLayout {
                    id: queueColumn
                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 4
                    RowLayout {
                        Layout.fillWidth: true
                        Icon { name: "back_hand"; size: 18; color: Theme.tertiaryAccent }
                        Text {
                            Layout.fillWidth: true
                            text: overlay.members.queueTitle
                            font: Theme.titleSmall.font
                            color: Theme.text
                        }
                        TextButton {
                            objectName: "meeting-hands-lower-all"
                            text: "全部放下"
                            enabled: !overlay.members.busy
                            onClicked: overlay.members.lowerAllHands()
                        }
                    }
                    Repeater {
                        model: overlay.members.queue
                        RowLayout {
                            id: hand
                            required property string userId
                            required property string name
                            required property string avatarLetter
                            Layout.fillWidth: true
                            spacing: 8
                            Avatar { size: 28; initial: hand.avatarLetter }
                            Text {
                                Layout.fillWidth: true
                                text: hand.name
                                elide: Text.ElideRight
                                font: Theme.bodyMedium.font
                                color: Theme.text
                            }
                            TextButton {
                                text: "忽略"
                                tone: Theme.secondaryText
                                enabled: !overlay.members.busy && hand.userId.length > 0
                                onClicked: overlay.members.lowerHand(hand.userId)
                            }
                            FilledButton {
                                objectName: "meeting-hand-approve-" + hand.userId
                                implicitHeight: 34
                                text: "同意上麦"
                                enabled: !overlay.members.busy && hand.userId.length > 0
                                onClicked: overlay.members.approveHand(hand.userId)
                            }
                        }
                    }
                }
            }

            FilledTextField {
                id: search
                objectName: "meeting-member-search"
                Layout.fillWidth: true
                implicitHeight: 48
                leadingIcon: "search"
                placeholderText: overlay.members.searchHint
                text: overlay.members.searchText
                onTextEdited: overlay.members.setSearchText(text)
                BusySpinner {
                    visible: overlay.members.searchLoading
                    anchors.left: parent.left
                    anchors.leftMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    width: 18
                    height: 18
                }
                IconButton {
                    visible: search.text.trim().length > 0
                    anchors.right: parent.right
                    anchors.rightMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    iconName: "close"
                    tooltip: "清除成员搜索"
                    onClicked: overlay.members.clearSearch()
                }
            }

            ListView {
                id: list
                objectName: "meeting-member-list"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                spacing: 2
                boundsBehavior: Flickable.StopAtBounds
                model: overlay.members.members
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                delegate: ItemDelegate {
                    id: member
                    required property int index
                    required property string userId
                    required property string name
                    required property string avatarLetter
                    required property bool isSelf
                    required property bool host
                    required property string status
                    required property bool sharing
                    required property bool cameraOn
                    required property bool microphoneMuted
                    required property bool hasMenu
                    objectName: "meeting-member-" + userId
                    width: list.width
                    height: 60
                    padding: 6
                    onClicked: overlay.members.tapMember(index)
                    background: Rectangle {
                        radius: 14
                        color: member.hovered ? Theme.withAlpha(Theme.text, Theme.hoverOpacity) : "transparent"
                    }
                    contentItem: RowLayout {
                        spacing: 10
                        Avatar { size: 40; initial: member.avatarLetter }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 1
                            RowLayout {
                                spacing: 6
                                Text {
                                    Layout.fillWidth: true
                                    Layout.maximumWidth: implicitWidth
                                    text: member.name + (member.isSelf ? "（我）" : "")
                                    elide: Text.ElideRight
                                    font: Theme.titleSmall.font
                                    color: Theme.text
                                }
                                Rectangle {
                                    visible: member.host
                                    implicitWidth: hostText.implicitWidth + 10
                                    implicitHeight: 18
                                    radius: 9
                                    color: Theme.withAlpha(Theme.brand, 0.14)
                                    Text { id: hostText; anchors.centerIn: parent; text: "主持"; font: Theme.labelSmall.font; color: Theme.brand }
                                }
                            }
                            Text {
                                Layout.fillWidth: true
                                text: member.status
                                elide: Text.ElideRight
                                font: Theme.bodySmall.font
                                color: Theme.secondaryText
                            }
                        }
                        Icon { visible: member.sharing; name: "screen_share"; size: 18; color: Theme.onlineDot }
                        Icon {
                            name: member.cameraOn ? "videocam" : "videocam_off"
                            size: 18
                            color: member.cameraOn ? Theme.onlineDot : Theme.withAlpha(Theme.text, 0.32)
                        }
                        Icon {
                            name: member.microphoneMuted ? "mic_off" : "mic"
                            size: 18
                            color: member.microphoneMuted ? Theme.danger : Theme.onlineDot
                        }
                        IconButton {
                            objectName: "meeting-member-menu-" + member.userId
                            visible: member.hasMenu
                            iconName: "more_vert"
                            tooltip: "成员管理"
                            onClicked: {
                                menuEntries.model = overlay.members.menuEntries(member.index)
                                memberMenu.row = member.index
                                memberMenu.popup()
                            }
                        }
                    }
                }
                Text {
                    anchors.centerIn: parent
                    visible: list.count === 0
                    text: "未找到参会成员"
                    font: Theme.bodyMedium.font
                    color: Theme.secondaryText
                }
            }
        }
    }

    PopupMenu {
        id: memberMenu
        property int row: -1
        Instantiator {
            id: menuEntries
            model: []
            delegate: PopupMenuItem {
                id: entry
                required property var modelData
                objectName: "meeting-member-action-" + modelData.value
                text: modelData.label
                contentItem: Text {
                    text: entry.modelData.label
                    font: Theme.bodyMedium.font
                    color: entry.modelData.destructive ? Theme.danger : Theme.text
                    verticalAlignment: Text.AlignVCenter
                }
                onTriggered: overlay.members.chooseMenu(memberMenu.row, entry.modelData.value)
            }
            onObjectAdded: (index, object) => memberMenu.insertItem(index, object)
            onObjectRemoved: (index, object) => memberMenu.removeItem(object)
        }
    }

    ConfirmDialog {
        objectName: "meeting-member-confirm"
        readonly property bool wanted: overlay.members.confirmOpen
        onWantedChanged: wanted ? open() : close()
        title: overlay.members.confirmTitle
        text: overlay.members.confirmText
        actionText: overlay.members.confirmButton
        actionTone: Theme.danger
        onAccepted: overlay.members.answerConfirm(true)
        onClosed: Qt.callLater(() => { if (overlay.members.confirmOpen) overlay.members.answerConfirm(false) })
    }
}
