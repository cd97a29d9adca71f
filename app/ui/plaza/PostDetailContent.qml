import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// The top of a post page: the author row, the body with its media and
// reference, and the line of time, views and topic. `page` is the page's
// controller (the detail page's or the read-only page's): both carry the
// author's fields, the content and the line. Positioners, not layouts, so
// that wrapped text counts at its real height.
Column {
    id: content
    required property var page
    // What opens the links of the body (a PlazaLinkHost), or null.
    property var links: null
    topPadding: 16
    spacing: 10

    RowLayout {
        objectName: "post-detail-author"
        x: 16
        width: content.width - 32
        spacing: 12
        AppAvatar {
            size: 44
            repository: content.page.content.repository
            label: content.page.initial
            userId: content.page.authorId
            avatarUrl: content.page.avatarUrl
            TapHandler { onTapped: content.page.openProfile(content.page.authorId) }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: content.page.displayName
                elide: Text.ElideRight
                font: Theme.titleSmall.font
                color: Theme.text
            }
            Text {
                Layout.fillWidth: true
                visible: text.length > 0
                text: content.page.handleText
                elide: Text.ElideRight
                font: Theme.bodySmall.font
                color: Theme.secondaryText
            }
        }
    }

    Column {
        objectName: "post-detail-body"
        x: 16
        width: content.width - 32
        spacing: 10
        FormattedPostText {
            objectName: "post-detail-text"
            width: parent.width
            visible: !content.page.content.isRepost
            lines: content.page.content.lines
            repository: content.page.content.repository
            links: content.links
        }
        PostImageGallery {
            visible: content.page.content.hasGallery
            width: Math.min(parent.width, 560)
            model: content.page.content.gallery
            repository: content.page.content.repository
        }
        PostReferenceCard {
            visible: content.page.content.isRepost || content.page.content.isQuote
            width: parent.width
            reference: content.page.content.reference
            repository: content.page.content.repository
        }
        Text {
            objectName: "post-detail-meta"
            width: parent.width
            visible: text.length > 0
            text: content.page.metaLine
            Accessible.name: content.page.metaAccessibleName
            wrapMode: Text.Wrap
            font: Theme.bodySmall.font
            color: Theme.secondaryText
        }
    }
}
