import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// One post: its author, time, up to four lines of text and its counts.
Rectangle {
    id: row
    required property SearchPageState controller
    required property string postId
    required property string authorId
    required property string authorName
    required property string avatarUrl
    required property string time
    required property string body
    required property string counts
    objectName: "search-post-" + postId
    implicitHeight: column.implicitHeight + 24
    radius: 16
    color: hover.hovered ? Theme.withAlpha(Theme.text, Theme.dark ? 0.08 : 0.04) : Theme.surface
    border.width: 0.75
    border.color: Theme.hairline

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 12
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            UserAvatar {
                repository: row.controller.repository
                name: row.authorName
                userId: row.authorId
                avatarUrl: row.avatarUrl
                size: 42
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 1
                Text {
                    Layout.fillWidth: true
                    text: row.authorName
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: Theme.bodyLarge.font.pixelSize
                    font.weight: Font.Bold
                    color: Theme.text
                }
                Text {
                    text: row.time
                    font: Theme.labelMedium.font
                    color: Theme.secondaryText
                }
            }
        }
        Text {
            Layout.fillWidth: true
            visible: row.body.length > 0
            text: row.body
            wrapMode: Text.Wrap
            maximumLineCount: 4
            elide: Text.ElideRight
            font: Theme.postBody.font
            color: Theme.text
        }
        Text {
            text: row.counts
            font: Theme.labelMedium.font
            color: Theme.secondaryText
        }
    }
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: row.controller.openPost(row.postId) }
}
