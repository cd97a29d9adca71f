import QtQuick
import Corvena.Ui

// The small label of a feed card: "已置顶", or why the post is recommended.
Rectangle {
    id: pill
    property string icon
    property string label
    property color tone: Theme.brand
    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 6
    radius: height / 2
    color: Theme.withAlpha(pill.tone, 0.1)
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: pill.icon
            size: 14
            color: pill.tone
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: pill.label
            font: Theme.labelMedium.font
            color: pill.tone
            maximumLineCount: 1
        }
    }
}
