import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The contacts section: the user's groups and, on the second tab, the
// friends directory. Opening a group or a friend opens its chat in the
// chats section.
PanelScaffold {
    id: panel
    objectName: "contacts-panel"
    required property AppShellState shell
    // The space the compact layout's floating capsule covers at the bottom.
    property real bottomInset: 0
    title: "联系人"
    subtitle: "熟悉的人，一起交流的群"

    readonly property GroupsPanelState state: panelState

    GroupsPanelState {
        id: panelState
        shell: panel.shell
        availableWidth: panel.width
        onDropFocus: panel.forceActiveFocus()
    }

    Shortcut {
        sequence: StandardKey.Find
        enabled: panel.visible
        onActivated: {
            if (!panelState.searching)
                panelState.toggleSearch()
        }
    }

    actions: [
        IconButton {
            objectName: "contacts-search-toggle"
            iconName: panelState.searching ? "close" : "search"
            tooltip: panelState.searching ? "关闭联系人搜索" : "搜索联系人"
            onClicked: panelState.toggleSearch()
        },
        IconButton {
            id: addButton
            objectName: "new-group"
            iconName: "add"
            tooltip: "群组操作"
            onClicked: {
                panel.forceActiveFocus()
                const menu = panelState.canJoinGroups ? addMenuWithJoin : addMenu
                menu.popup(addButton, addButton.width - menu.width, addButton.height + 4)
            }
            PopupMenu {
                id: addMenu
                objectName: "new-group-menu"
                Action { text: "创建群组"; onTriggered: panelState.chooseMenu("create") }
                Action { text: "发现群组"; onTriggered: panelState.chooseMenu("discover") }
            }
            PopupMenu {
                id: addMenuWithJoin
                objectName: "new-group-menu-join"
                PopupMenuItem { objectName: "new-group-create"; text: "创建群组"; onTriggered: panelState.chooseMenu("create") }
                PopupMenuItem { objectName: "new-group-join"; text: "加入群组 / 我的申请"; onTriggered: panelState.chooseMenu("join") }
                PopupMenuItem { objectName: "new-group-discover"; text: "发现群组"; onTriggered: panelState.chooseMenu("discover") }
            }
        }
    ]

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The tabs, and the group filters beside them (wide) or below them.
        Flow {
            id: controls
            Layout.fillWidth: true
            Layout.leftMargin: panelState.margin
            Layout.rightMargin: panelState.margin
            Layout.topMargin: 2
            spacing: panelState.wide ? 14 : 10

            MorvalenSlidingSegment {
                objectName: "contacts-tabs"
                width: panelState.wide ? 280 : controls.width
                height: 40
                labels: ["群组", "个人"]
                icons: ["groups", "person"]
                selectedIndex: panelState.tab
                onChanged: (index) => panelState.tab = index
            }

            Item {
                id: chipsHolder
                width: panelState.wide ? chipsRow.implicitWidth : controls.width
                height: panelState.tab === 0 ? chipsRow.implicitHeight + (panelState.wide ? 4 : 0) : 0
                clip: true
                opacity: panelState.tab === 0 ? 1 : 0
                visible: height > 0
                Behavior on height { enabled: !panelState.wide; NumberAnimation { duration: Theme.motion(180); easing: Theme.glide } }
                Behavior on opacity { NumberAnimation { duration: Theme.motion(180); easing: Theme.glide } }

                Row {
                    id: chipsRow
                    y: panelState.wide ? 4 : 0
                    spacing: 8
                    ContactsFilterChip {
                        objectName: "groups-filter-mine"
                        text: "我的群组"
                        selected: !panelState.managedOnly
                        onClicked: panelState.managedOnly = false
                    }
                    ContactsFilterChip {
                        objectName: "groups-filter-managed"
                        text: "创建 / 管理"
                        selected: panelState.managedOnly
                        onClicked: panelState.managedOnly = true
                    }
                }
            }
        }

        Item {
            id: body
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 8
            clip: true

            Item {
                id: groupsBody
                width: body.width
                height: body.height
                readonly property bool shown: panelState.tab === 0
                visible: opacity > 0
                opacity: shown ? 1 : 0
                y: shown ? 0 : body.height * 0.018
                enabled: shown
                Behavior on opacity { NumberAnimation { duration: Theme.motion(210); easing: Theme.glide } }
                Behavior on y { NumberAnimation { duration: Theme.motion(210); easing: Theme.glide } }

                GridView {
                    id: grid
                    objectName: panelState.wide ? "contacts-groups-grid" : "contacts-groups-list"
                    readonly property int columns: panelState.wide ? panelState.gridColumns : 1
                    readonly property real side: panelState.wide ? panelState.margin : 12
                    anchors.fill: parent
                    anchors.leftMargin: side
                    anchors.rightMargin: side - (panelState.wide ? 12 : 0)
                    cellWidth: width / columns
                    cellHeight: 84 + (panelState.wide ? 10 : 8)
                    cacheBuffer: panelState.wide ? 360 : 320
                    boundsBehavior: Flickable.StopAtBounds
                    model: panelState.groups
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                    header: Item { width: grid.width; height: 8 }
                    delegate: Item {
                        id: cell
                        required property string groupId
                        required property string name
                        required property string initials
                        required property string subtitle
                        required property bool canManage
                        width: grid.cellWidth
                        height: grid.cellHeight
                        GroupTile {
                            width: cell.width - (panelState.wide ? 12 : 0)
                            height: 84
                            groupId: cell.groupId
                            name: cell.name
                            initials: cell.initials
                            subtitle: cell.subtitle
                            canManage: cell.canManage
                            onOpenRequested: panelState.openGroup(cell.groupId)
                            onManageRequested: panelState.manageGroup(cell.groupId)
                            onInviteRequested: panelState.inviteToGroup(cell.groupId)
                            onEditRequested: panelState.editGroup(cell.groupId)
                        }
                    }
                    footer: Item {
                        width: grid.width
                        height: more.height + panel.bottomInset + 24
                        Column {
                            id: more
                            width: parent.width - (panelState.wide ? 12 : 0)
                            spacing: 6
                            BusySpinner {
                                anchors.horizontalCenter: parent.horizontalCenter
                                width: 24
                                height: 24
                                visible: panelState.loadingMoreGroups
                            }
                            Text {
                                width: parent.width
                                visible: panelState.groupsError.length > 0 && !panelState.loadingMoreGroups
                                text: panelState.groupsError
                                horizontalAlignment: Text.AlignHCenter
                                wrapMode: Text.Wrap
                                font: Theme.bodySmall.font
                                color: Theme.error
                            }
                            TextButton {
                                objectName: "groups-load-more"
                                anchors.horizontalCenter: parent.horizontalCenter
                                visible: panelState.hasMoreGroups && !panelState.loadingMoreGroups
                                text: panelState.groupsError.length > 0 ? "重试" : "加载更多"
                                onClicked: panelState.loadMoreGroups()
                            }
                        }
                    }
                }

                Text {
                    objectName: "groups-empty"
                    anchors.centerIn: parent
                    anchors.verticalCenterOffset: -panel.bottomInset / 2
                    width: parent.width - (panelState.wide ? 72 : 48)
                    visible: grid.count === 0
                    text: panelState.emptyText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    font: Theme.bodyMedium.font
                    color: Theme.secondaryText
                }
            }

            Loader {
                id: peopleBody
                readonly property bool shown: panelState.tab === 1
                width: body.width
                height: body.height
                active: shown
                opacity: shown && status === Loader.Ready ? 1 : 0
                y: shown ? 0 : body.height * 0.018
                Behavior on opacity { NumberAnimation { duration: Theme.motion(210); easing: Theme.glide } }
                Behavior on y { NumberAnimation { duration: Theme.motion(210); easing: Theme.glide } }
                sourceComponent: ContactDirectory {
                    objectName: "contacts-people"
                    shell: panel.shell
                    searching: panelState.searching
                    bottomInset: panel.bottomInset
                    onOpenPerson: (userId) => panelState.openPerson(userId)
                    onNotice: (text) => panelState.showNotice(text)
                    onCloseSearchRequested: {
                        if (panelState.searching)
                            panelState.toggleSearch()
                    }
                }
            }
        }
    }
}
