import QtQuick
import Corvena.Ui

// A user's text with its links, mentions and topics drawn as links; a tap
// on one goes to the controller, which looks it up and hands it to `links`
// (the page's PlazaLinkHost) to open. Without a repository only web
// addresses and topics are links.
Text {
    id: view
    property string content
    property var repository: null
    property string publicWebOrigin
    property bool highlight: false
    property bool openMemberDirectly: false
    // What opens the links: a PlazaLinkHost, or null (the taps then do nothing).
    property var links: null
    readonly property SocialTextState controller: textState

    SocialTextState {
        id: textState
        text: view.content
        repository: view.repository
        publicWebOrigin: view.publicWebOrigin
        highlight: view.highlight
        openMemberDirectly: view.openMemberDirectly
        highlightColor: Theme.brandContainer
        onNotice: (text) => { if (view.links) view.links.notice(text) }
        onConfirmExternalLink: (address) => { if (view.links) view.links.confirmExternalLink(address) }
        onOpenTopic: (tag) => { if (view.links) view.links.openTopic(tag) }
        onOpenSecurityDevices: { if (view.links) view.links.openSecurityDevices() }
        onOpenStickerPack: (packId) => { if (view.links) view.links.openHref("corvena:sticker:" + encodeURIComponent(packId)) }
        onOpenGroupInvite: (token) => { if (view.links) view.links.openHref("corvena:group-invite:" + encodeURIComponent(token)) }
        onOpenGroupPreview: (groupId) => { if (view.links) view.links.openHref("corvena:group:" + encodeURIComponent(groupId)) }
        onOpenGroupChat: (groupId) => { if (view.links) view.links.openHref("corvena:group:" + encodeURIComponent(groupId)) }
        onOpenPost: (postId) => { if (view.links) view.links.openPost(postId) }
        onOpenUserPreview: (userId, handle) => { if (view.links) view.links.openHref("corvena:mention:" + encodeURIComponent(handle)) }
    }

    // Rich text, as the chat's texts: links in the brand colour without an
    // underline, and mentions on a background.
    text: "<style>a { color: " + Theme.brand + "; text-decoration: none; }</style>" + textState.markup
    textFormat: Text.RichText
    color: Theme.text
    font: Theme.postBody.font
    wrapMode: Text.Wrap
    onLinkActivated: (link) => textState.activate(link)

    HoverHandler {
        cursorShape: view.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
