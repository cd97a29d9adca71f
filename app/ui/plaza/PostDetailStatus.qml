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
    TransientNotice {
        Layout.fillWidth: true
        message: strip.message
        tone: Theme.secondaryText
        iconName: "info_outline"
    }
    Item { Layout.fillWidth: true; visible: true }
    TextButton {
        objectName: strip.objectName + "-retry"
        visible: strip.retryVisible
        text: "重试"
        onClicked: strip.retry()
    }
}
