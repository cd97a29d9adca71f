import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The feed's filter tabs under the plaza header: the primary tab (with the
// picker of "为你推荐" and "最新发布" on the server feed) and "正在关注".
Item {
    id: bar
    required property PlazaPanelState panel
    implicitHeight: 44

    RowLayout {
        anchors.fill: parent
        spacing: 0

        FeedFilterTab {
            id: primary
            objectName: bar.panel.primaryKey
            Layout.fillWidth: true
            Layout.fillHeight: true
            label: bar.panel.primaryLabel
            selected: bar.panel.filter !== "following"
            chevron: bar.panel.serverFeed
            onTapped: bar.panel.tapPrimary()
        }
        FeedFilterTab {
            objectName: "feed-filter-following"
            visible: bar.panel.followingFeed
            Layout.fillWidth: true
            Layout.fillHeight: true
            label: "正在关注"
            selected: bar.panel.filter === "following"
            onTapped: bar.panel.tapFollowing()
        }
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
    }

    Connections {
        target: bar.panel
        function onPrimaryPickerRequested() { picker.popup(primary, primary.width / 2 - picker.width / 2, primary.height) }
    }

    PopupMenu {
        id: picker
        objectName: "feed-filter-picker"
        PopupMenuItem {
            objectName: "feed-filter-pick-recommended"
            text: "为你推荐"
            checkable: true
            checked: bar.panel.filter === "recommended"
            onTriggered: bar.panel.selectFilter("recommended")
        }
        PopupMenuItem {
            objectName: "feed-filter-pick-all"
            text: "最新发布"
            checkable: true
            checked: bar.panel.filter === "all"
            onTriggered: bar.panel.selectFilter("all")
        }
    }
}
