import QtQuick
import QtQuick.Controls
import Corvena.Ui

// The account's posts as feed cards in one list, with the options panel of
// the cards and what their links open.
Item {
    id: feed
    required property AppShellState shell
    property real bottomInset: 0
    readonly property PlazaFeedModel model: feedModel

    PlazaFeedModel {
        id: feedModel
        shell: feed.shell
    }

    ListView {
        id: list
        objectName: "plaza-feed-list"
        anchors.fill: parent
        anchors.bottomMargin: feed.bottomInset
        clip: true
        model: feedModel
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        delegate: FeedPostCard {
            required property string postId
            required property bool liked
            width: ListView.view.width
            services: feedModel.services
            repository: feedModel.repository
            publicWebOrigin: feedModel.publicWebOrigin
            links: linkHost
            postId: postId
            likedArgument: liked
        }
    }

    EmptyState {
        anchors.fill: parent
        visible: feedModel.empty
        icon: "public"
        title: "广场"
        text: "还没有动态。"
    }

    PopupMenu {
        id: optionsMenu
        objectName: "post-options-menu"
        minimumWidth: 280
        property bool chosen: false
        onAboutToShow: chosen = false
        onClosed: if (!chosen) feedModel.menu.answer("")
        Instantiator {
            model: feedModel.menu.entries
            delegate: FeedMenuItem {
                required property var modelData
                objectName: "post-option-" + modelData.value
                value: modelData.value
                text: modelData.label
                iconName: modelData.icon
                destructive: modelData.destructive === true
                trailingIcon: true
                onTriggered: {
                    optionsMenu.chosen = true
                    feedModel.menu.answer(value)
                }
            }
            onObjectAdded: (index, object) => optionsMenu.insertItem(index, object)
            onObjectRemoved: (index, object) => optionsMenu.removeItem(object)
        }
    }
    Connections {
        target: feedModel.menu
        function onRequested() {
            const local = feed.mapFromItem(null, feedModel.menu.anchor.x, feedModel.menu.anchor.y)
            optionsMenu.popup(feed, Math.max(0, Math.min(local.x - optionsMenu.minimumWidth + 24,
                                                          feed.width - optionsMenu.minimumWidth)), local.y)
        }
    }

    PlazaLinkHost {
        id: linkHost
        repository: feedModel.repository
        onNoticeRequested: (text) => feed.shell.notice(text)
    }
}
