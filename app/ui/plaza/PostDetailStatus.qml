import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// An inline status strip of the post detail page: the message shows for 2 s
// after it changes; the retry stays while the page keeps the message.
RowLayout {
    id: strip
    property string message
    property bool retryVisible: true
    signal retry()

    visible: message.length > 0
    Layout.leftMargin: 16
    Layout.rightMargin: 8
    Layout.topMargin: visible ? 6 : 0
    spacing: 8
    Icon { name: "info_outline"; size: 18; color: Theme.secondaryText }
    // The text alone: the strip's icon stands for the notice box's own.
    TransientNotice {
        Layout.fillWidth: true
        // The width comes from the strip, not from the text it wraps.
        Layout.preferredWidth: 1
        message: strip.message
        Text {
            width: parent.width
            text: strip.message
            wrapMode: Text.Wrap
            font: Theme.bodySmall.font
            color: Theme.secondaryText
        }
    }
    Item { Layout.fillWidth: true; visible: true }
    TextButton {
        objectName: strip.objectName + "-retry"
        visible: strip.retryVisible
        text: "重试"
        onClicked: strip.retry()
    }
}
