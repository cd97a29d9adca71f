import QtQuick
import Corvena.Ui

// A small call mark on a group chat's tile while its meeting runs; watches
// the chat for as long as the tile exists.
Item {
    id: mark
    property GroupMeetingIndicators indicators
    // Empty for chats that are not groups.
    property string chatId
    property string watched
    readonly property bool running: indicators !== null && watched.length > 0
                                    && indicators.revision >= 0 && indicators.running(watched)
    objectName: "group-meeting-indicator"
    visible: running
    implicitWidth: running ? 18 : 0
    implicitHeight: 18

    function rewatch() {
        if (watched === chatId) {
            return
        }
        if (indicators && watched.length > 0) {
            indicators.unwatch(watched)
        }
        watched = indicators ? chatId : ""
        if (watched.length > 0) {
            indicators.watch(watched)
        }
    }
    onChatIdChanged: rewatch()
    onIndicatorsChanged: { watched = ""; rewatch() }
    Component.onCompleted: rewatch()
    Component.onDestruction: if (indicators && watched.length > 0) indicators.unwatch(watched)

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: Theme.onlineDot
        Icon {
            anchors.centerIn: parent
            name: "call"
            size: 12
            color: Theme.onBrand
        }
    }
    HoverHandler { id: hover }
    HintToolTip {
        visible: hover.hovered
        text: "群组会议进行中"
    }
}
