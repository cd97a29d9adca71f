import QtQuick
import Corvena.Ui

// A failure that shows its text for 2 s and then becomes "重试".
Item {
    id: retry
    property string message
    signal retried()

    implicitWidth: (notice.item ? notice.item.implicitWidth : 0) + 16
    implicitHeight: Math.max(32, (notice.item ? notice.item.implicitHeight : 0) + 8)
    Rectangle {
        anchors.fill: parent
        radius: 10
        color: hover.hovered ? Theme.withAlpha(Theme.brand, Theme.hoverOpacity) : "transparent"
    }
    // Made when a failure shows: its 2 s start when the text can be read, not
    // while the notice waits empty or in a closed panel.
    Loader {
        id: notice
        anchors.centerIn: parent
        active: retry.message.length > 0 && retry.visible
        sourceComponent: TransientNotice {
            message: retry.message
            Text {
                text: retry.message
                font: Theme.labelSmall.font
                color: Theme.error
            }
            replacement: Component {
                Text { text: "重试"; font: Theme.labelLarge.font; color: Theme.brand }
            }
        }
    }
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: retry.retried() }
    Accessible.role: Accessible.Button
    Accessible.name: notice.item && notice.item.showing ? retry.message : "重试"
}
