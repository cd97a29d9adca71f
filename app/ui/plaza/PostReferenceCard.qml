import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// A reposted or quoted post inside a card, outlined: its author, time, text
// (four lines at most) and media; tapping it opens the post. Without the
// post: "原动态暂不可查看".
Rectangle {
    id: card
    required property PostReferenceState reference
    property var repository: null
    property string publicWebOrigin
    property var links: null
    property bool tappable: true
    objectName: "post-reference"
    implicitHeight: column.implicitHeight + 24
    radius: 14
    color: hover.hovered && card.tappable && card.reference.available
           ? Theme.withAlpha(Theme.text, Theme.hoverOpacity) : "transparent"
    border.width: 1
    border.color: Theme.withAlpha(Theme.outlineVariant, Theme.cardBorderOpacity + 0.3)

    Column {
        id: column
        x: 12
        y: 12
        width: parent.width - 24
        spacing: 8

        Row {
            visible: !card.reference.available
            spacing: 8
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: "link_off"
                size: 18
                color: Theme.secondaryText
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                objectName: "post-reference-unavailable"
                text: "原动态暂不可查看"
                font: Theme.bodyMedium.font
                color: Theme.secondaryText
            }
        }

        RowLayout {
            visible: card.reference.available
            width: column.width
            spacing: 8
            UserAvatar {
                size: 28
                repository: card.repository
                name: card.reference.displayName
                userId: card.reference.authorId
                avatarUrl: card.reference.avatarUrl
            }
            Text {
                Layout.fillWidth: true
                text: card.reference.displayName
                font: Theme.titleSmall.font
                color: Theme.text
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }
        Text {
            visible: card.reference.available
            width: column.width
            text: card.reference.metaLine
            font: Theme.bodySmall.font
            color: Theme.secondaryText
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        SocialText {
            visible: card.reference.available && card.reference.body.length > 0
            width: column.width
            content: card.reference.body
            repository: card.repository
            publicWebOrigin: card.publicWebOrigin
            links: card.links
            maximumLineCount: 4
            elide: Text.ElideRight
            lineHeight: 1.5
        }
        PostImageGallery {
            visible: card.reference.available && card.reference.hasMedia
            width: column.width
            model: card.reference.gallery
            repository: card.repository
        }
    }

    HoverHandler {
        id: hover
        enabled: card.tappable && card.reference.available
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        enabled: card.tappable && card.reference.available
        onTapped: card.reference.open()
    }
}
