import QtQuick
import QtQuick.Controls
import Corvena.Ui

// The account's posts as feed cards in one list, with the dialogs of the
// cards' actions and what their links open.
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

    Loader {
        anchors.fill: parent
        active: feedModel.windowSteps !== null
        sourceComponent: PostDialogs {
            steps: feedModel.windowSteps
        }
    }

    PlazaLinkHost {
        id: linkHost
        repository: feedModel.repository
        onNoticeRequested: (text) => feed.shell.notice(text)
    }
}
