import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// One notification: the kind's badge, who did what, the body and the time;
// unread cards are tinted and carry a dot that marks them read.
Rectangle {
    id: card
    required property string notificationId
    required property string actorName
    required property string action
    required property string body
    required property string timeText
    required property string iconName
    required property color accent
    required property bool hasAccent
    required property bool unread
    property bool busy: false
    signal opened()
    signal markRead()

    objectName: "notification-" + notificationId
    readonly property color tone: hasAccent ? accent : Theme.brand
    implicitHeight: content.implicitHeight + 28
    radius: 18
    color: unread ? Theme.withAlpha(Theme.brand, Theme.dark ? 0.14 : 0.06)
         : hover.hovered && !busy ? Theme.withAlpha(Theme.text, Theme.hoverOpacity) : Theme.surface
    border.width: unread ? 1 : 0.75
    border.color: unread ? Theme.withAlpha(Theme.brand, 0.35)
                         : Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
    Behavior on color { ColorAnimation { duration: Theme.motion(140) } }
    Accessible.role: Accessible.Button
    Accessible.name: actorName + " " + action

    HoverHandler {
        id: hover
        cursorShape: card.busy ? Qt.ArrowCursor : Qt.PointingHandCursor
    }
    TapHandler {
        enabled: !card.busy
        onTapped: card.opened()
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 14
        spacing: 12
        Rectangle {
            Layout.alignment: Qt.AlignTop
            implicitWidth: 40
            implicitHeight: 40
            radius: 12
            color: Theme.withAlpha(card.tone, Theme.dark ? 0.24 : 0.13)
            Icon {
                anchors.centerIn: parent
                name: card.iconName
                size: 22
                color: card.tone
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: card.actorName
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Theme.titleSmall.font.pixelSize
                font.weight: Font.Bold
                color: Theme.text
            }
            Text {
                Layout.fillWidth: true
                text: card.action
                elide: Text.ElideRight
                font: Theme.bodyMedium.font
                color: Theme.secondaryText
            }
            Text {
                Layout.fillWidth: true
                Layout.topMargin: 4
                visible: card.body.length > 0
                text: card.body
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font: Theme.bodyMedium.font
                color: Theme.text
            }
            Text {
                Layout.topMargin: 4
                text: card.timeText
                font: Theme.labelSmall.font
                color: Theme.secondaryText
            }
        }
        IconButton {
            objectName: "notification-read-" + card.notificationId
            Layout.alignment: Qt.AlignVCenter
            visible: card.unread
            enabled: !card.busy
            implicitWidth: 32
            implicitHeight: 32
            tooltip: "标记此条已读"
            onClicked: card.markRead()
            contentItem: Item {
                Rectangle {
                    anchors.centerIn: parent
                    width: 10
                    height: 10
                    radius: 5
                    color: Theme.brand
                }
            }
        }
        Icon {
            Layout.alignment: Qt.AlignVCenter
            visible: !card.unread
            name: "chevron_right"
            size: 22
            color: Theme.withAlpha(Theme.secondaryText, 0.7)
        }
    }
}
