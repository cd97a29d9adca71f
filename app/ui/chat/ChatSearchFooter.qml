import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// The in-chat search's line in place of the composer: where the current
// match stands ("3 / 30+"), the list of all matches, and the steps to older
// and newer matches.
Rectangle {
    id: footer
    objectName: "chat-search-footer"
    required property ChatMessageSearch search
    signal list()
    implicitHeight: column.implicitHeight
    color: Theme.surface

    Rectangle {
        anchors.top: parent.top
        width: parent.width
        height: 1
        color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
    }
    Column {
        id: column
        width: parent.width
        Item {
            width: parent.width
            height: 2
            LinearProgress {
                anchors.fill: parent
                visible: footer.search.loading || footer.search.selecting
            }
        }
        TransientNotice {
            width: parent.width
            message: footer.search.error
            persistent: true
        }
        RowLayout {
            width: parent.width
            height: 54
            spacing: 4
            Item { Layout.preferredWidth: 12 }
            Icon {
                name: "search"
                size: 20
                color: Theme.secondaryText
            }
            Text {
                objectName: "chat-search-status"
                Layout.fillWidth: true
                Layout.leftMargin: 6
                text: footer.search.status
                font: Theme.bodyMedium.font
                color: Theme.text
                elide: Text.ElideRight
            }
            TextButton {
                objectName: "chat-search-list"
                text: "列表模式"
                enabled: footer.search.query.length > 0
                onClicked: footer.list()
            }
            IconButton {
                objectName: "chat-search-older"
                iconName: "keyboard_arrow_up"
                tone: Theme.text
                tooltip: "更早的结果"
                enabled: footer.search.canOlder
                opacity: enabled ? 1 : 0.38
                onClicked: footer.search.move(1)
            }
            IconButton {
                objectName: "chat-search-newer"
                iconName: "keyboard_arrow_down"
                tone: Theme.text
                tooltip: "更新的结果"
                enabled: footer.search.canNewer
                opacity: enabled ? 1 : 0.38
                onClicked: footer.search.move(-1)
            }
            Item { Layout.preferredWidth: 6 }
        }
    }
}
