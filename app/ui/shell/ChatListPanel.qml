import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The chats section: the title with the add menu, the search field with the
// directory card, the filter chips, and the chat rows (or an empty state).
// Every rule lives in ChatListPanelState; this view lays it out.
Item {
    id: panel
    required property AppShellState shell
    // The space the compact layout's floating capsule covers at the bottom.
    property real bottomInset: 0
    readonly property alias listState: listState

    ChatListPanelState {
        id: listState
        shell: panel.shell
        onFocusSearchRequested: {
            search.forceActiveFocus()
            search.selectAll()
        }
        onNewChatRequested: newChatDialog.ensure().open()
        onFoldersPageRequested: foldersDialog.ensure().open()
    }

    Shortcut {
        sequences: ["Ctrl+F"]
        context: Qt.ApplicationShortcut
        enabled: panel.visible && !panel.shell.chatOpen
        onActivated: listState.shortcut(Qt.Key_F, Qt.ControlModifier)
    }
    Shortcut {
        sequences: ["Ctrl+Shift+F"]
        context: Qt.ApplicationShortcut
        enabled: panel.visible
        onActivated: listState.shortcut(Qt.Key_F, Qt.ControlModifier | Qt.ShiftModifier)
    }
    Shortcut {
        sequences: ["Ctrl+Shift+N"]
        context: Qt.ApplicationShortcut
        enabled: panel.visible
        onActivated: listState.shortcut(Qt.Key_N, Qt.ControlModifier | Qt.ShiftModifier)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 16
            Layout.leftMargin: 20
            Layout.rightMargin: 12
            spacing: 6
            Text {
                objectName: "panel-title"
                Layout.fillWidth: true
                text: "聊天"
                font.pixelSize: Theme.headlineSmall.font.pixelSize
                font.weight: Font.Bold
                font.letterSpacing: -0.6
                color: Theme.text
            }
            BusySpinner {
                visible: listState.connectionIssue
                implicitWidth: 18
                implicitHeight: 18
                thickness: 2.5
            }
            NotificationButton {
                shell: panel.shell
            }
            IconButton {
                id: addButton
                objectName: "home-add-menu"
                iconName: "add"
                tooltip: "添加好友"
                onClicked: addMenu.ensure().open()
                FirstUseLoader {
                    id: addMenu
                    sourceComponent: ChatMenu {
                        parent: addButton
                        y: addButton.height + 4
                        x: addButton.width - width
                        entries: [{ value: "friend", label: "添加好友", icon: "person_add" },
                                  { value: "scan", label: "扫一扫", icon: "qr_code_scanner" }]
                        onChosen: (value) => value === "scan" ? listState.openScanner() : listState.newChat()
                    }
                }
            }
        }

        FilledTextField {
            id: search
            objectName: "home-chat-search"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 8
            implicitHeight: 44
            leadingIcon: "search"
            placeholderText: "搜索聊天、用户、群组"
            rightPadding: 44
            text: listState.query
            onTextEdited: listState.setQuery(text)
            // Down walks from the search into the rows; Enter there opens one.
            Keys.onDownPressed: {
                if (list.count > 0) {
                    list.currentIndex = 0
                    list.forceActiveFocus()
                }
            }
            Keys.onEscapePressed: (event) => {
                if (text.length > 0) {
                    listState.clearQuery()
                    event.accepted = true
                } else {
                    event.accepted = false
                }
            }
            IconButton {
                objectName: "search-clear-btn"
                anchors.right: parent.right
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: 34
                implicitHeight: 34
                iconName: "close"
                tooltip: "清除搜索"
                opacity: listState.query.length > 0 ? 1 : 0
                scale: listState.query.length > 0 ? 1 : 0.72
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: Theme.motion(180); easing.type: Easing.OutCubic } }
                Behavior on scale { NumberAnimation { duration: Theme.motion(180); easing.type: Easing.OutCubic } }
                onClicked: {
                    listState.clearQuery()
                    search.forceActiveFocus()
                }
            }
        }

        // The directory's users and groups for the search text.
        Rectangle {
            objectName: "directory-card"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 8
            visible: listState.directoryVisible
            implicitHeight: listState.directorySearching ? 3 : directoryColumn.implicitHeight + 8
            radius: 14
            color: Theme.surface
            border.width: 0.75
            border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
            clip: true
            LinearProgress {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                height: 3
                visible: listState.directorySearching
            }
            Column {
                id: directoryColumn
                visible: !listState.directorySearching
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.topMargin: 4
                Repeater {
                    model: listState.directoryUsers.concat(listState.directoryGroups)
                    delegate: Rectangle {
                        id: result
                        required property var modelData
                        required property int index
                        readonly property bool isUser: index < listState.directoryUsers.length
                        objectName: (isUser ? "directory-user:" : "directory-group:") + modelData.id
                        width: directoryColumn.width
                        height: 52
                        color: resultHover.hovered ? Theme.withAlpha(Theme.text, Theme.hoverOpacity * 1.4) : "transparent"
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 12
                            anchors.rightMargin: 12
                            spacing: 12
                            Avatar {
                                size: 38
                                initial: result.modelData.initial
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 1
                                Text {
                                    Layout.fillWidth: true
                                    text: result.modelData.name
                                    elide: Text.ElideRight
                                    font: Theme.titleSmall.font
                                    color: Theme.text
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: result.modelData.subtitle
                                    elide: Text.ElideRight
                                    font: Theme.bodySmall.font
                                    color: Theme.secondaryText
                                }
                            }
                            Icon {
                                name: result.isUser ? "chat_bubble_outline" : "group"
                                size: 18
                                color: Theme.secondaryText
                            }
                        }
                        HoverHandler {
                            id: resultHover
                            cursorShape: Qt.PointingHandCursor
                        }
                        TapHandler {
                            onTapped: result.isUser ? listState.openDirectoryUser(result.modelData.id)
                                                    : listState.openDirectoryGroup(result.modelData.id)
                        }
                    }
                }
            }
        }

        Flickable {
            objectName: "chat-filter-chips"
            Layout.fillWidth: true
            Layout.topMargin: 10
            implicitHeight: 34
            contentWidth: chips.implicitWidth + 32
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            Row {
                id: chips
                x: 16
                spacing: 8
                FilterChip {
                    objectName: "chip-all"
                    label: "全部"
                    selected: listState.selectedFolderId.length === 0 && !listState.unreadOnly
                    onTapped: listState.showAll()
                }
                FilterChip {
                    objectName: "chip-unread"
                    label: "未读 " + listState.unreadChats
                    selected: listState.selectedFolderId.length === 0 && listState.unreadOnly
                    onTapped: listState.showUnread()
                }
                Repeater {
                    model: listState.folders
                    delegate: FilterChip {
                        required property var modelData
                        objectName: "chip-folder:" + modelData.id
                        label: modelData.name
                        selected: listState.selectedFolderId === modelData.id
                        onTapped: listState.selectFolder(modelData.id)
                    }
                }
                FilterChip {
                    objectName: "chip-folders"
                    label: "文件夹"
                    iconName: "create_new_folder"
                    onTapped: listState.manageFolders()
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.topMargin: 6
            implicitHeight: 2
            LinearProgress {
                anchors.fill: parent
                visible: listState.loading
            }
        }
        TransientNotice {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            message: listState.persistenceError
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            EmptyState {
                objectName: "chat-list-empty"
                anchors.fill: parent
                anchors.bottomMargin: panel.bottomInset
                visible: listState.showEmpty
                icon: listState.query.length > 0 ? "search_off" : "chat_bubble_outline"
                title: listState.query.length > 0 ? "没有找到聊天" : "还没有聊天"
                text: listState.query.length > 0 ? "尝试搜索其他关键词，或清除当前搜索。"
                                                 : "点击右上角加号，按用户名开始新的私聊。"
            }

            ListView {
                id: list
                objectName: "chat-list"
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                topMargin: 4
                bottomMargin: panel.bottomInset + 20
                visible: !listState.showEmpty
                clip: true
                spacing: 5
                cacheBuffer: 360
                boundsBehavior: Flickable.StopAtBounds
                model: listState.model
                activeFocusOnTab: true
                keyNavigationEnabled: true
                // The rows mark the keyboard's row themselves: the view's own empty
                // highlight jumps there instead of gliding, which would keep the
                // window drawing for a second.
                highlightMoveDuration: 0
                highlightResizeDuration: 0
                Keys.onReturnPressed: if (currentItem) listState.openChat(currentItem.chatId)
                Keys.onEnterPressed: if (currentItem) listState.openChat(currentItem.chatId)
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                move: Transition {
                    NumberAnimation { properties: "y"; duration: Theme.motion(220); easing.type: Easing.OutCubic }
                }
                displaced: Transition {
                    NumberAnimation { properties: "y"; duration: Theme.motion(220); easing.type: Easing.OutCubic }
                }
                delegate: ChatTile {
                    width: ListView.view.width
                    repository: listState.repository
                    meetingIndicators: panel.shell.calls !== null ? panel.shell.calls.meetingIndicators : null
                    selected: chatId === listState.selectedChatId
                    keyboardCurrent: ListView.isCurrentItem && ListView.view.activeFocus
                    onActivated: listState.openChat(chatId)
                    onMenuRequested: (x, y) => {
                        const menu = rowMenu.ensure()
                        menu.chatId = chatId
                        menu.pinnedNow = pinned
                        menu.mutedNow = muted
                        const point = mapToItem(panel, x, y)
                        menu.x = Math.min(point.x, panel.width - menu.width - 8)
                        menu.y = Math.min(point.y, panel.height - menu.implicitHeight - 8)
                        menu.open()
                    }
                }
                footer: Item {
                    width: ListView.view.width
                    height: listState.pagingVisible ? 56 : 0
                    ColumnLayout {
                        anchors.centerIn: parent
                        visible: listState.pagingVisible
                        spacing: 2
                        Text {
                            Layout.alignment: Qt.AlignHCenter
                            visible: listState.pagingError.length > 0
                            text: listState.pagingError
                            font: Theme.labelMedium.font
                            color: Theme.error
                        }
                        TextButton {
                            objectName: "pagination_chats"
                            Layout.alignment: Qt.AlignHCenter
                            enabled: !listState.pagingBusy
                            text: listState.pagingBusy ? "加载中…"
                                  : listState.pagingError.length > 0 ? "重试加载" : "加载更多"
                            onClicked: listState.loadMore()
                        }
                    }
                }
            }
        }
    }

    // The row menu and the dialogs are made when first opened: most visits to the chats use none.
    FirstUseLoader {
        id: rowMenu
        sourceComponent: ChatMenu {
            parent: panel
            property string chatId
            property bool pinnedNow
            property bool mutedNow
            entries: [
                { value: "open", label: "打开会话", icon: "open_in_new" },
                { value: "pin", label: pinnedNow ? "取消置顶" : "置顶会话", icon: "push_pin" },
                { value: "mute", label: mutedNow ? "取消静音" : "消息免打扰",
                  icon: mutedNow ? "notifications_active" : "notifications_off" }
            ]
            onChosen: (value) => {
                if (value === "open")
                    listState.openChat(chatId)
                else if (value === "pin")
                    listState.setPinned(chatId, !pinnedNow)
                else if (value === "mute")
                    listState.setMuted(chatId, !mutedNow)
            }
        }
    }

    FirstUseLoader {
        id: foldersDialog
        sourceComponent: ChatFoldersDialog {
            shell: panel.shell
            onClosed: listState.reloadFolders()
        }
    }

    FirstUseLoader {
        id: newChatDialog
        sourceComponent: NewChatDialog {
            panel: listState
            onClosed: listState.newChatClosed()
        }
    }
}
