import QtQuick
import Corvena.Ui

// What the links of the plaza's texts open over a page: the warning before
// a web address (only http and https open), the preview frame of users,
// groups, invitations, posts and sticker packs, and the toast.
Item {
    id: host
    property var repository: null
    // The window's share sheet, for the pictures' "更多".
    property var sharePages: null
    // Or the window's post services, on pages without the share sheet at hand.
    property PostActionServices postServices: null
    // Where people and groups of the links open their previews (the window's floating panel), as in the chat.
    property AppShellState shell: null
    signal noticeRequested(string text)
    signal topicRequested(string tag)
    signal securityDevicesRequested()
    anchors.fill: parent
    z: 20

    function notice(text) { host.noticeRequested(text) }
    function confirmExternalLink(address) { externalLink.ask(address) }
    function openTopic(tag) { host.topicRequested(tag) }
    function openSecurityDevices() { host.securityDevicesRequested() }
    function openHref(href) { sheets.openHref(href) }
    function openPost(postId) { sheets.openHref("corvena:post:" + encodeURIComponent(postId)) }
    // A post's video on a page of its own over the plaza.
    function openVideo(title, source) {
        videoPage.title = title
        videoPage.source = source
        videoPage.active = true
    }
    // A post's pictures, `position` counted among them.
    function openPictures(gallery, position) {
        pictures.openGallery(gallery, position)
        if (pictures.open)
            pictureViewer.forceActiveFocus()
    }

    ExternalLinkConfirmation {
        id: externalLink
        onNotice: (text) => host.noticeRequested(text)
    }
    ExternalLinkDialog {
        confirmation: externalLink
    }
    LinkSheetOpener {
        id: sheets
        shell: host.shell
        repository: host.repository
        onOpenPreview: (sheet) => preview.sheet = sheet
        onNotice: (text) => host.noticeRequested(text)
    }
    LinkPreviewDialog {
        id: preview
        repository: host.repository
    }
    PostImageViewerState {
        id: pictures
        sharePages: host.sharePages
        services: host.postServices
    }
    PostImageViewer {
        id: pictureViewer
        anchors.fill: parent
        pictures: pictures
        repository: host.repository
    }
    Loader {
        id: videoPage
        property string title
        property string source
        anchors.fill: parent
        active: false
        sourceComponent: VideoViewer {
            viewer: VideoViewerState {
                title: videoPage.title
                source: videoPage.source
                autoplay: true
                repository: host.repository
            }
            onCloseRequested: videoPage.active = false
            Component.onCompleted: forceActiveFocus()
        }
    }
}
