import QtQuick
import Corvena.Ui

// A failure that shows its text for 2 s and then becomes "重试".
Item {
    id: retry
    property string message
    signal retried()

    implicitWidth: notice.implicitWidth + 16
    implicitHeight: Math.max(32, notice.implicitHeight + 8)
    Rectangle {
        anchors.fill: parent
        radius: 10
        color: hover.hovered ? Theme.withAlpha(Theme.brand, Theme.hoverOpacity) : "transparent"
    }
    TransientNotice {
        id: notice
        anchors.centerIn: parent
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
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: retry.retried() }
    Accessible.role: Accessible.Button
    Accessible.name: notice.showing ? retry.message : "重试"
}
