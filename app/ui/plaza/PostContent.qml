import QtQuick
import Corvena.Ui

// One post's content: its text (folded to four lines in the feed), its
// media grid and, for a quote, the quoted post below; a repost shows only
// the card of its source.
Column {
    id: content
    property var repository: null
    property string postId
    // The card showing the post, whose copy serves when the feed does not hold it.
    property FeedPostCardState card: null
    property bool preview: true
    property bool showMedia: true
    property string publicWebOrigin
    property var links: null
    readonly property PostContentState controller: contentState
    spacing: 10

    PostContentState {
        id: contentState
        repository: content.repository
        postId: content.postId
        card: content.card
        preview: content.preview
        showMedia: content.showMedia
        onNotice: (text) => { if (content.links) content.links.notice(text) }
        onOpenPost: (postId) => { if (content.links) content.links.openPost(postId) }
        onOpenVideo: (title, source, local) => {
            if (content.links && content.links.openVideo)
                content.links.openVideo(title, source)
        }
        onOpenImages: (sources, position) => {
            if (content.links && content.links.openPictures)
                content.links.openPictures(contentState.gallery, position)
        }
    }

    CollapsiblePostText {
        objectName: "post-preview-" + content.postId
        visible: contentState.hasPost && !contentState.isRepost && content.preview
                 && contentState.body.length > 0
        width: content.width
        content: contentState.body
        repository: content.repository
        publicWebOrigin: content.publicWebOrigin
        links: content.links
    }
    FormattedPostText {
        visible: contentState.hasPost && !contentState.isRepost && !content.preview
        width: content.width
        lines: contentState.lines
        repository: content.repository
        publicWebOrigin: content.publicWebOrigin
        links: content.links
    }
    PostImageGallery {
        visible: contentState.hasGallery
        // A wide window does not blow the pictures up past a comfortable size.
        width: Math.min(content.width, 560)
        model: contentState.gallery
        repository: content.repository
    }
    PostReferenceCard {
        visible: contentState.isRepost || contentState.isQuote
        width: content.width
        reference: contentState.reference
        repository: content.repository
        publicWebOrigin: content.publicWebOrigin
        links: content.links
    }
}
