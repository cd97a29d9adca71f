import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The people tab: the friends by letter, the letter bar (wide) or rail
// (narrow), the search field while the search is open, and below the
// matches the add-friend lookup by handle.
Item {
    id: directory
    required property AppShellState shell
    property bool searching: false
    property real bottomInset: 0
    signal openPerson(string userId)
    signal notice(string text)
    // Escape in an empty search field.
    signal closeSearchRequested()

    readonly property ContactDirectoryState state: directoryState

    ContactDirectoryState {
        id: directoryState
        shell: directory.shell
        searching: directory.searching
        availableWidth: directory.width
        availableHeight: directory.height
        onOpenPerson: (userId) => directory.openPerson(userId)
        onNotice: (text) => directory.notice(text)
        onToTop: list.positionViewAtBeginning()
    }

    Shortcut {
        sequence: StandardKey.Refresh
        enabled: directory.visible
        onActivated: directoryState.refresh()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        FilledTextField {
            id: queryField
            objectName: "contact-query"
            visible: directoryState.searching
            Layout.fillWidth: !directoryState.wide
            Layout.preferredWidth: directoryState.wide ? Math.min(460, directory.width - 2 * directoryState.margin) : -1
            Layout.leftMargin: directoryState.margin
            Layout.rightMargin: directoryState.wide ? 0 : directoryState.margin
            Layout.bottomMargin: 8
            implicitHeight: 44
            topPadding: 0
            bottomPadding: 0
            leadingIcon: "search"
            placeholderText: "姓名、备注、账号或拼音"
            rightPadding: clearButton.visible ? 44 : 18
            text: directoryState.searchText
            onTextEdited: directoryState.searchText = text
            onAccepted: directoryState.lookup.submit()
            Keys.onEscapePressed: (event) => {
                if (text.length > 0) {
                    directoryState.clearSearch()
                    event.accepted = true
                } else {
                    directory.closeSearchRequested()
                    event.accepted = true
                }
            }
            onVisibleChanged: if (visible) forceActiveFocus()
            Component.onCompleted: if (visible) forceActiveFocus()
            IconButton {
                id: clearButton
                objectName: "contact-query-clear"
                anchors.right: parent.right
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                width: 36
                height: 36
                visible: queryField.text.length > 0
                iconName: "close"
                tooltip: "清空搜索"
                onClicked: {
                    directoryState.clearSearch()
                    queryField.forceActiveFocus()
                }
            }
        }

        LinearProgress {
            Layout.fillWidth: true
            Layout.leftMargin: directoryState.margin
            Layout.rightMargin: directoryState.margin
            implicitHeight: 2
            visible: directoryState.loading
        }

        TextButton {
            objectName: "contact-retry"
            Layout.leftMargin: directoryState.margin - 8
            visible: directoryState.incomplete
            text: "联系人未加载完整，点此重试"
            icon.name: "refresh"
            onClicked: directoryState.retry()
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: directoryState.margin
            Layout.rightMargin: directoryState.margin
            Layout.preferredHeight: 30
            Text {
                objectName: "contact-header"
                Layout.fillWidth: true
                text: directoryState.header
                elide: Text.ElideRight
                font: Theme.labelMedium.font
                color: Theme.secondaryText
            }
            TextButton {
                objectName: "contact-show-all"
                visible: directoryState.selectedLetter.length > 0
                implicitHeight: 30
                text: "显示全部"
                onClicked: directoryState.filter("")
            }
        }

        ListView {
            id: letterBar
            objectName: "contact-letter-bar"
            visible: directoryState.showLetterBar
            Layout.fillWidth: true
            Layout.preferredHeight: 34
            Layout.bottomMargin: 4
            orientation: ListView.Horizontal
            spacing: 6
            leftMargin: directoryState.margin
            rightMargin: directoryState.margin
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: ["全"].concat(directoryState.letters)
            delegate: ContactsLetterChip {
                required property string modelData
                objectName: "contact-letter-" + modelData
                text: modelData
                height: 34
                selected: modelData === "全" ? directoryState.selectedLetter === "" : modelData === directoryState.selectedLetter
                Accessible.name: modelData === "全" ? "显示全部联系人" : "筛选 " + modelData
                onClicked: directoryState.filter(modelData)
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ListView {
                id: list
                objectName: "contact-directory-list"
                anchors.fill: parent
                anchors.leftMargin: directoryState.wide ? directoryState.margin : 12
                anchors.rightMargin: directoryState.wide ? directoryState.margin : (directoryState.showRail ? 50 : 12)
                clip: true
                cacheBuffer: 360
                model: directoryState.lines
                boundsBehavior: Flickable.DragOverBounds
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                onDragEnded: if (contentY < originY - 64) directoryState.refresh()
                header: Item { width: list.width; height: directoryState.wide ? 8 : 0 }
                delegate: Item {
                    id: line
                    required property bool heading
                    required property string letter
                    required property int count
                    required property var cards
                    required property int index
                    width: list.width
                    height: heading ? (directoryState.wide ? (index === 0 ? 34 : 46) : 32) : (directoryState.wide ? 86 : 64)

                    // A letter heading: in the grid with the number of friends.
                    Row {
                        visible: line.heading
                        anchors.bottom: parent.bottom
                        anchors.bottomMargin: directoryState.wide ? 8 : 4
                        x: directoryState.wide ? 0 : 4
                        spacing: 8
                        Rectangle {
                            objectName: "contact-heading-" + line.letter
                            width: Math.max(26, headingText.implicitWidth + 14)
                            height: 24
                            radius: 8
                            color: directoryState.wide ? Theme.withAlpha(Theme.brand, Theme.dark ? 0.18 : 0.1) : "transparent"
                            Text {
                                id: headingText
                                anchors.centerIn: parent
                                text: line.letter
                                font.pixelSize: Theme.titleSmall.font.pixelSize
                                font.weight: Font.Bold
                                color: Theme.brand
                            }
                        }
                        Text {
                            visible: directoryState.wide
                            anchors.verticalCenter: parent.verticalCenter
                            text: line.count + " 人"
                            font: Theme.labelMedium.font
                            color: Theme.secondaryText
                        }
                    }

                    // A line of cards (one row in the narrow list).
                    Row {
                        visible: !line.heading
                        spacing: 12
                        Repeater {
                            model: line.heading ? [] : line.cards
                            ContactCard {
                                required property var modelData
                                card: modelData
                                cardLook: directoryState.wide
                                width: (list.width - 12 * (directoryState.columns - 1)) / directoryState.columns
                                height: directoryState.wide ? 76 : 64
                                onOpenRequested: directoryState.open(modelData.userId)
                                Component.onCompleted: directoryState.rowShown(modelData.userId)
                            }
                        }
                    }
                }

                footer: Item {
                    width: list.width
                    height: lookupColumn.height + directory.bottomInset + 24
                    Column {
                        id: lookupColumn
                        width: parent.width
                        spacing: 6
                        topPadding: 8
                        visible: directoryState.canLookUp && directoryState.lookup.valid
                        height: visible ? implicitHeight : 0

                        Text {
                            objectName: "friend-lookup-title"
                            text: "添加好友 · 按账号查找 @" + directoryState.lookup.text.trim().replace(/^@/, "")
                            width: parent.width
                            elide: Text.ElideRight
                            font: Theme.labelMedium.font
                            color: Theme.secondaryText
                        }
                        LinearProgress {
                            width: parent.width
                            height: 3
                            visible: directoryState.lookup.searching
                        }
                        Text {
                            objectName: "friend-lookup-status"
                            width: parent.width
                            visible: text.length > 0
                            text: directoryState.lookup.status
                            wrapMode: Text.Wrap
                            font: Theme.bodySmall.font
                            color: directoryState.lookup.error.length > 0 ? Theme.error : Theme.secondaryText
                        }
                        TextButton {
                            visible: directoryState.lookup.error.length > 0
                            text: "重试"
                            onClicked: directoryState.lookup.submit()
                        }
                        Repeater {
                            model: directoryState.lookup.results
                            ListRow {
                                id: found
                                required property string userId
                                required property string name
                                required property string handle
                                required property string initial
                                required property bool isFriend
                                objectName: "friend-lookup-user-" + userId
                                width: Math.min(lookupColumn.width, 560)
                                title: name
                                subtitle: "@" + handle
                                leading: Component { Avatar { size: 40; initial: found.initial } }
                                trailing: Component {
                                    Text {
                                        rightPadding: 8
                                        text: found.isFriend ? "好友 · 发消息" : "查看个人主页"
                                        font: Theme.labelMedium.font
                                        color: Theme.brand
                                    }
                                }
                                onClicked: directoryState.openFound(userId, isFriend)
                                HoverHandler { cursorShape: Qt.PointingHandCursor }
                            }
                        }
                    }
                }
            }

            Text {
                objectName: "contact-empty"
                anchors.centerIn: parent
                anchors.verticalCenterOffset: -directory.bottomInset / 2
                width: parent.width - 48
                visible: directoryState.emptyText.length > 0 && !(directoryState.canLookUp && directoryState.lookup.valid)
                text: directoryState.emptyText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font: Theme.bodyMedium.font
                color: Theme.secondaryText
            }

            ContactRail {
                objectName: "contact-rail"
                visible: directoryState.showRail && rowHeight >= 1
                anchors.right: parent.right
                anchors.rightMargin: 4
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                anchors.bottomMargin: directory.bottomInset
                letters: directoryState.letters
                selectedLetter: directoryState.selectedLetter
                onSelect: (letter) => directoryState.filter(letter)
            }
        }
    }
}
