import QtQuick
import QtQuick.Controls
import Corvena.Ui

// The time of a message and, for the user's own, its delivery mark.
Row {
    id: trailer
    property string clock
    property string mark
    property string tooltip
    property bool mentionsMe: false
    // White, over a picture.
    property bool onMedia: false
    readonly property color tone: onMedia ? "white" : mark === "read" ? Theme.brand : Theme.secondaryText
    spacing: 3
    height: 14

    Loader {
        active: trailer.mentionsMe
        visible: active
        anchors.verticalCenter: parent.verticalCenter
        sourceComponent: Icon {
            name: "alternate_email"
            size: 14
            color: Theme.brand
        }
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: trailer.clock
        font: Theme.messageMeta.font
        color: trailer.onMedia ? "white" : Theme.secondaryText
    }
    // Only the user's own messages carry a mark.
    Loader {
        active: trailer.mark.length > 0
        visible: active
        anchors.verticalCenter: parent.verticalCenter
        sourceComponent: Item {
            width: 14
            height: 14
            Loader {
                anchors.centerIn: parent
                active: trailer.mark === "pending"
                sourceComponent: BusySpinner {
                    width: 10
                    height: 10
                    thickness: 1.5
                    colour: trailer.tone
                }
            }
            Icon {
                visible: trailer.mark !== "pending"
                anchors.centerIn: parent
                size: 14
                name: trailer.mark === "local" ? "schedule" : trailer.mark === "read" ? "done_all" : "done"
                color: trailer.tone
            }
            HoverHandler {
                id: hover
                enabled: !trailer.onMedia && trailer.tooltip.length > 0
            }
            // Made on first hover only: most marks are never pointed at.
            Loader {
                active: hover.hovered
                sourceComponent: HintToolTip {
                    visible: true
                    delay: 400
                    text: trailer.tooltip
                }
            }
        }
    }
}
