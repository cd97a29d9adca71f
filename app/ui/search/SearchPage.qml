import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The app-wide search: the discover view while the field is empty, four
// tabs of results while it holds text. Every rule is SearchPageState's.
Rectangle {
    id: page
    objectName: "search-page"
    required property SearchPageState controller
    readonly property bool canLeave: true
    readonly property real contentWidth: Math.min(width - 32, 720)
    color: Theme.background

    Connections {
        target: page.controller
        function onFieldTextRequested(text) {
            field.text = text
            field.cursorPosition = text.length
        }
        function onFieldFocusDropped() { field.focus = false }
    }

    Component.onCompleted: field.forceActiveFocus()
    // The stack hands the focus around while the page slides in: the field
    // takes it again once the page is the active one.
    StackView.onActivated: field.forceActiveFocus()

    RowLayout {
        id: header
        anchors.top: parent.top
        anchors.topMargin: 8
        anchors.horizontalCenter: parent.horizontalCenter
        width: page.contentWidth + 16
        spacing: 6
        IconButton {
            objectName: "search-back"
            iconName: "arrow_back"
            tone: Theme.text
            tooltip: "返回"
            onClicked: page.controller.leave()
        }
        FilledTextField {
            id: field
            objectName: "search-field"
            Layout.fillWidth: true
            implicitHeight: 44
            leadingIcon: "search"
            placeholderText: "搜索动态、用户、群组"
            rightPadding: 44
            inputMethodHints: Qt.ImhNoPredictiveText
            onTextEdited: page.controller.changeText(text)
            onAccepted: page.controller.submit(text)
            IconButton {
                objectName: "search-clear"
                anchors.right: parent.right
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: 34
                implicitHeight: 34
                visible: page.controller.query.length > 0
                iconName: "close"
                tooltip: "清除"
                onClicked: {
                    page.controller.clear()
                    field.forceActiveFocus()
                }
            }
        }
    }

    // ---- the discover view ----
    Flickable {
        id: discover
        objectName: "search-discover"
        visible: page.controller.query.length === 0
        anchors.top: header.bottom
        anchors.topMargin: 12
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        clip: true
        contentHeight: discoverColumn.implicitHeight + 24
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: discoverColumn
            x: (discover.width - width) / 2
            width: page.contentWidth
            spacing: 10

            SearchSectionHead {
                visible: page.controller.history.length > 0
                Layout.fillWidth: true
                title: "搜索历史"
                actionText: "清空"
                actionObjectName: "search-history-clear"
                onAction: page.controller.clearHistory()
            }
            Flow {
                visible: page.controller.history.length > 0
                Layout.fillWidth: true
                spacing: 8
                Repeater {
                    model: page.controller.history
                    delegate: Rectangle {
                        id: chip
                        required property string modelData
                        objectName: "history-" + modelData
                        height: 34
                        width: chipRow.implicitWidth + 24
                        radius: 17
                        color: chipHover.hovered ? Theme.withAlpha(Theme.brand, 0.12) : Theme.surface
                        border.width: 0.75
                        border.color: Theme.hairline
                        RowLayout {
                            id: chipRow
                            anchors.centerIn: parent
                            spacing: 4
                            Text {
                                text: chip.modelData
                                font: Theme.bodyMedium.font
                                color: Theme.text
                                Layout.maximumWidth: 220
                                elide: Text.ElideRight
                            }
                            IconButton {
                                objectName: "history-remove-" + chip.modelData
                                implicitWidth: 22
                                implicitHeight: 22
                                iconName: "close"
                                tooltip: "删除"
                                onClicked: page.controller.removeHistory(chip.modelData)
                            }
                        }
                        HoverHandler { id: chipHover; cursorShape: Qt.PointingHandCursor }
                        TapHandler { onTapped: page.controller.useTerm(chip.modelData) }
                    }
                }
            }

            SearchSectionHead {
                visible: page.controller.hasTrending
                Layout.fillWidth: true
                Layout.topMargin: 8
                title: "热门搜索"
            }
            Rectangle {
                visible: page.controller.hasTrending
                Layout.fillWidth: true
                implicitHeight: trendColumn.implicitHeight + 12
                radius: 18
                color: Theme.surface
                border.width: 0.75
                border.color: Theme.hairline
                Column {
                    id: trendColumn
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.topMargin: 6
                    Repeater {
                        model: page.controller.trending
                        delegate: Rectangle {
                            id: trend
                            required property int rank
                            required property string term
                            required property string hits
                            required property bool hot
                            objectName: "trend-" + rank
                            width: trendColumn.width
                            height: 56
                            color: trendHover.hovered ? Theme.withAlpha(Theme.text, Theme.dark ? 0.08 : 0.04) : "transparent"
                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 16
                                anchors.rightMargin: 16
                                spacing: 14
                                Text {
                                    Layout.preferredWidth: 22
                                    horizontalAlignment: Text.AlignHCenter
                                    text: trend.rank
                                    font.pixelSize: Theme.titleMedium.font.pixelSize
                                    font.weight: Font.Bold
                                    color: trend.hot ? Theme.error : Theme.secondaryText
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 1
                                    Text {
                                        Layout.fillWidth: true
                                        text: trend.term
                                        elide: Text.ElideRight
                                        maximumLineCount: 1
                                        font: Theme.bodyLarge.font
                                        color: Theme.text
                                    }
                                    Text {
                                        text: trend.hits
                                        font: Theme.labelMedium.font
                                        color: Theme.secondaryText
                                    }
                                }
                                Rectangle {
                                    visible: trend.hot
                                    implicitWidth: 22
                                    implicitHeight: 18
                                    radius: 5
                                    color: Theme.withAlpha(Theme.error, 0.14)
                                    Text {
                                        anchors.centerIn: parent
                                        text: "热"
                                        font: Theme.labelSmall.font
                                        color: Theme.error
                                    }
                                }
                            }
                            HoverHandler { id: trendHover; cursorShape: Qt.PointingHandCursor }
                            TapHandler { onTapped: page.controller.useTerm(trend.term) }
                        }
                    }
                }
            }

            SearchSectionHead {
                visible: page.controller.hasSuggestions
                Layout.fillWidth: true
                Layout.topMargin: 8
                title: "推荐关注"
            }
            Repeater {
                model: page.controller.suggested
                delegate: SearchUserRow {
                    Layout.fillWidth: true
                    controller: page.controller
                }
            }

            Text {
                objectName: "search-discover-hint"
                visible: page.controller.discoverEmpty
                Layout.fillWidth: true
                Layout.topMargin: 120
                horizontalAlignment: Text.AlignHCenter
                text: "输入关键词开始搜索"
                font: Theme.bodyLarge.font
                color: Theme.secondaryText
            }
        }
    }

    // ---- the results view ----
    ColumnLayout {
        id: results
        visible: page.controller.query.length > 0
        anchors.top: header.bottom
        anchors.topMargin: 8
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: page.contentWidth
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            spacing: 4
            Repeater {
                model: ["全部", "动态", "用户", "群组"]
                delegate: Item {
                    id: tab
                    required property string modelData
                    required property int index
                    readonly property bool selected: page.controller.selectedTab === index
                    objectName: "search-tab-" + index
                    Layout.fillWidth: true
                    implicitHeight: 42
                    Text {
                        anchors.centerIn: parent
                        text: tab.modelData
                        font.pixelSize: Theme.titleSmall.font.pixelSize
                        font.weight: tab.selected ? Font.Bold : Font.Normal
                        color: tab.selected ? Theme.text : Theme.secondaryText
                    }
                    Rectangle {
                        anchors.bottom: parent.bottom
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 28
                        height: 3
                        radius: 1.5
                        color: Theme.brand
                        visible: tab.selected
                    }
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                    TapHandler { onTapped: page.controller.selectTab(tab.index) }
                }
            }
        }
        Item {
            Layout.fillWidth: true
            implicitHeight: 3
            LinearProgress {
                objectName: "search-progress"
                anchors.fill: parent
                visible: page.controller.loading
            }
            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 1
                visible: !page.controller.loading
                color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
            }
        }

        Flickable {
            id: resultList
            objectName: "search-results"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentHeight: resultColumn.implicitHeight + 24
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: resultColumn
                width: resultList.width
                spacing: 8

                ColumnLayout {
                    visible: page.controller.error.length > 0
                    Layout.fillWidth: true
                    Layout.topMargin: 80
                    spacing: 12
                    Text {
                        objectName: "search-error"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: page.controller.error
                        font: Theme.bodyLarge.font
                        color: Theme.secondaryText
                    }
                    FilledButton {
                        objectName: "search-retry"
                        Layout.alignment: Qt.AlignHCenter
                        text: "重试"
                        enabled: !page.controller.loading
                        onClicked: page.controller.retry()
                    }
                }

                Item { implicitHeight: 4; Layout.fillWidth: true }

                SearchSectionHead {
                    visible: page.controller.error.length === 0 && page.controller.showUsers
                             && page.controller.sectionHeads
                    Layout.fillWidth: true
                    title: "用户"
                    actionText: page.controller.moreUsers ? "查看全部" : ""
                    actionObjectName: "search-more-users"
                    onAction: page.controller.selectTab(2)
                }
                Repeater {
                    model: page.controller.error.length === 0 ? page.controller.users : null
                    delegate: SearchUserRow {
                        Layout.fillWidth: true
                        controller: page.controller
                    }
                }

                SearchSectionHead {
                    visible: page.controller.error.length === 0 && page.controller.showGroups
                             && page.controller.sectionHeads
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    title: "群组"
                    actionText: page.controller.moreGroups ? "查看全部" : ""
                    actionObjectName: "search-more-groups"
                    onAction: page.controller.selectTab(3)
                }
                Repeater {
                    model: page.controller.error.length === 0 ? page.controller.groups : null
                    delegate: SearchGroupRow {
                        Layout.fillWidth: true
                        controller: page.controller
                    }
                }

                SearchSectionHead {
                    visible: page.controller.error.length === 0 && page.controller.showPosts
                             && page.controller.sectionHeads
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    title: "动态"
                    actionText: page.controller.morePosts ? "查看全部" : ""
                    actionObjectName: "search-more-posts"
                    onAction: page.controller.selectTab(1)
                }
                Repeater {
                    model: page.controller.error.length === 0 ? page.controller.posts : null
                    delegate: SearchPostRow {
                        Layout.fillWidth: true
                        controller: page.controller
                    }
                }

                Text {
                    objectName: "search-hint"
                    visible: page.controller.resultsHint.length > 0
                    Layout.fillWidth: true
                    Layout.topMargin: 100
                    horizontalAlignment: Text.AlignHCenter
                    text: page.controller.resultsHint
                    font: Theme.bodyLarge.font
                    color: Theme.secondaryText
                }
            }
        }
    }

    Shortcut {
        sequence: "Escape"
        onActivated: page.controller.leave()
    }
}
