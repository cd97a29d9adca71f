import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// The wide plaza's side column: the search card, the account card with
// publish, refresh and bookmarks, and the list of feed views.
ColumnLayout {
    id: actions
    required property PlazaPanelState panel
    property var repository: null
    // The bookmarks page opens once it is there.
    property bool bookmarksAvailable: false
    signal search()
    signal bookmarks()
    signal profile()
    spacing: 12

    component Card: Rectangle {
        Layout.fillWidth: true
        radius: 18
        color: Theme.surface
        border.width: 0.75
        border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
    }

    Card {
        objectName: "plaza-open-search"
        implicitHeight: 48
        HoverHandler { id: searchHover; cursorShape: Qt.PointingHandCursor }
        TapHandler { onTapped: actions.search() }
        color: searchHover.hovered ? Qt.tint(Theme.surface, Theme.withAlpha(Theme.text, Theme.hoverOpacity)) : Theme.surface
        Row {
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: parent.left
            anchors.leftMargin: 16
            spacing: 10
            Icon { name: "search"; size: 20; color: Theme.secondaryText; anchors.verticalCenter: parent.verticalCenter }
            Text { text: "搜索动态、话题或作者"; font: Theme.bodyMedium.font; color: Theme.secondaryText; anchors.verticalCenter: parent.verticalCenter }
        }
    }

    Card {
        implicitHeight: accountColumn.implicitHeight + 32
        ColumnLayout {
            id: accountColumn
            anchors.fill: parent
            anchors.margins: 16
            spacing: 12
            RowLayout {
                objectName: "plaza-avatar"
                Layout.fillWidth: true
                spacing: 12
                AppAvatar {
                    size: 44
                    repository: actions.repository
                    label: actions.panel.accountName.length > 0 ? actions.panel.accountName.substring(0, 1) : ""
                    userId: actions.panel.accountId
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text { Layout.fillWidth: true; text: actions.panel.accountName; font: Theme.titleSmall.font; color: Theme.text; elide: Text.ElideRight }
                    Text {
                        Layout.fillWidth: true
                        visible: text.length > 0
                        text: actions.panel.accountHandle
                        font: Theme.bodySmall.font
                        color: Theme.secondaryText
                        elide: Text.ElideRight
                    }
                }
                Icon { visible: actions.panel.profileAvailable; name: "chevron_right"; size: 20; color: Theme.secondaryText }
                TapHandler { enabled: actions.panel.profileAvailable; onTapped: actions.profile() }
            }
            FilledButton {
                objectName: "plaza-compose"
                Layout.fillWidth: true
                text: "发布动态"
                iconName: "edit"
                onClicked: actions.panel.publish()
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                TextButton { objectName: "plaza-side-refresh"; Layout.fillWidth: true; text: "刷新"; onClicked: actions.panel.refreshVisible() }
                TextButton { objectName: "plaza-side-bookmarks"; Layout.fillWidth: true; text: "收藏"; enabled: actions.bookmarksAvailable; onClicked: actions.bookmarks() }
            }
        }
    }

    Card {
        implicitHeight: viewColumn.implicitHeight + 24
        ColumnLayout {
            id: viewColumn
            anchors.fill: parent
            anchors.margins: 12
            spacing: 2
            Text {
                Layout.leftMargin: 6
                Layout.bottomMargin: 4
                text: "浏览视图"
                font: Theme.labelLarge.font
                color: Theme.secondaryText
            }
            Repeater {
                model: [
                    { filter: "recommended", icon: "whatshot", label: "为你推荐", shown: actions.panel.serverFeed },
                    { filter: "all", icon: "schedule", label: "最新发布", shown: true },
                    { filter: "following", icon: "group", label: "正在关注", shown: actions.panel.followingFeed }
                ]
                delegate: Rectangle {
                    id: row
                    required property var modelData
                    readonly property bool active: actions.panel.filter === modelData.filter
                    objectName: "plaza-view-" + modelData.filter
                    visible: modelData.shown
                    Layout.fillWidth: true
                    implicitHeight: 40
                    radius: 12
                    color: active ? Theme.withAlpha(Theme.brand, Theme.dark ? 0.18 : 0.09)
                         : rowHover.hovered ? Theme.withAlpha(Theme.text, Theme.hoverOpacity) : "transparent"
                    HoverHandler { id: rowHover; cursorShape: Qt.PointingHandCursor }
                    TapHandler { onTapped: actions.panel.selectFilter(row.modelData.filter) }
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 10
                        anchors.rightMargin: 12
                        spacing: 10
                        Icon { name: row.modelData.icon; size: 18; color: row.active ? Theme.brand : Theme.secondaryText }
                        Text {
                            Layout.fillWidth: true
                            text: row.modelData.label
                            font: row.active ? Theme.titleSmall.font : Theme.bodyMedium.font
                            color: row.active ? Theme.brand : Theme.text
                        }
                        Rectangle { visible: row.active; width: 6; height: 6; radius: 3; color: Theme.brand }
                    }
                }
            }
        }
    }
}
