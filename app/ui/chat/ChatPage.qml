import QtQuick
import QtQuick.Layouts
import QtQuick.Dialogs
import Corvena.Ui

// The page of one conversation: the header, the notices, the timeline and
// the composer region. The shell keys it by chat id, so a chat opened again
// finds its page as it was.
Rectangle {
    id: chatPage
    objectName: "chat-page-" + chatId
    required property AppShellState shell
    required property string chatId
    // The compact layout's chat page has a back control.
    property bool showBack: false
    signal back()
    color: Theme.background

    // What the header shows, kept while the page slides out after closing.
    readonly property bool current: shell.chatOpen && shell.chatId === chatId
    property string title
    property string subtitle
    property string initials
    Binding on title { when: chatPage.current; value: chatPage.shell.chatTitle; restoreMode: Binding.RestoreNone }
    Binding on subtitle { when: chatPage.current; value: chatPage.shell.chatSubtitle; restoreMode: Binding.RestoreNone }
    Binding on initials { when: chatPage.current; value: chatPage.shell.chatInitials; restoreMode: Binding.RestoreNone }

    readonly property ChatPageController controller: ChatPageController {
        shell: chatPage.shell
        chatId: chatPage.chatId
        composer: chatPage.composerRegion.composer
        composerRegion: chatPage.composerRegion
        saveDialog: attachmentSave
        // Reads only while the page is really seen.
        observable: chatPage.current && chatPage.visible && chatPage.PageReadVisibility.effective
                    && Qt.application.state === Qt.ApplicationActive
    }

    readonly property ChatComposerRegion composerRegion: ChatComposerRegion {
        shell: chatPage.shell
        chatId: chatPage.chatId
        onScrollToLatest: chatPage.controller.followLatest()
    }

    // "回复" in the actions menu picks the message; the composer shows it and
    // sends with it, and whichever side drops it, both forget it.
    Connections {
        target: chatPage.controller
        function onReplyChanged() {
            if (chatPage.controller.replyToId.length > 0)
                chatPage.composerRegion.setReplyTo(chatPage.controller.replyToId)
            else
                chatPage.composerRegion.clearReply()
        }
    }
    Connections {
        target: chatPage.controller
        function onRestoreComposerText(text) { chatPage.composerRegion.composer.restoreText(text) }
        function onInsertComposerMention(handle) { chatPage.composerRegion.composer.insertSenderMention(handle) }
    }
    Connections {
        target: chatPage.composerRegion
        function onStateChanged() {
            if (!chatPage.composerRegion.hasReply && chatPage.controller.replyToId.length > 0)
                chatPage.controller.clearReply()
        }
    }

    Keys.onEscapePressed: (event) => { event.accepted = chatPage.shell.escape() }

    ChatViewer {
        shell: chatPage.shell
        chatId: chatPage.current ? chatPage.chatId : ""
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        // Under the album the conversation takes no pointer: presses the
        // album's gestures see would otherwise reach the bubbles as well.
        enabled: !albumState.open

        // Header, or the search field while the in-chat search is open.
        Loader {
            id: headerRegion
            Layout.fillWidth: true
            sourceComponent: chatPage.controller.search ? searchHeader : chatHeader
            Component {
                id: chatHeader
                ChatHeader {
                    width: headerRegion.width
                    controller: chatPage.controller
                    showBack: chatPage.showBack
                    fallbackTitle: chatPage.title
                    fallbackInitials: chatPage.initials
                    onBack: chatPage.back()
                    onEncryption: encryptionSheet.ensure().open()
                }
            }
            Component {
                id: searchHeader
                ChatSearchHeader {
                    width: headerRegion.width
                    search: chatPage.controller.search
                    onCancel: chatPage.controller.closeSearch()
                    Component.onCompleted: focusField()
                }
            }
        }

        // Made the first time the chat has a pin.
        FirstUseLoader {
            objectName: "chat-pinned-slot"
            Layout.fillWidth: true
            wanted: chatPage.controller.pinnedMessageId.length > 0
            visible: chatPage.controller.pinnedMessageId.length > 0 && !chatPage.controller.search
            sourceComponent: PinnedMessageBar {
                controller: chatPage.controller
                onShowAll: chatPage.controller.openPinnedMessages()
                onUnpin: unpinDialog.ensure().open()
            }
        }

        // Notices: the loading strip, a failed load of the latest messages,
        // a read position that did not reach the server.
        Item {
            Layout.fillWidth: true
            implicitHeight: 2
            Loader {
                anchors.fill: parent
                active: chatPage.controller.loadingOlder || chatPage.controller.locating
                sourceComponent: LinearProgress {}
            }
        }
        // The strips below are made only while they show.
        Loader {
            Layout.fillWidth: true
            active: chatPage.controller.olderError.length > 0 && !chatPage.controller.hasMoreOlder
            visible: active
            sourceComponent: Rectangle {
                objectName: "chat-latest-error"
                implicitHeight: 36
                color: Theme.withAlpha(Theme.error, 0.08)
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 8
                    Text {
                        Layout.fillWidth: true
                        text: chatPage.controller.olderError
                        font: Theme.bodySmall.font
                        color: Theme.error
                        elide: Text.ElideRight
                    }
                    TextButton {
                        text: "重试"
                        onClicked: chatPage.controller.loadOlder()
                    }
                }
            }
        }
        // A device of the chat whose end-to-end identity changed.
        Loader {
            Layout.fillWidth: true
            active: chatPage.controller.identityChangeCount > 0 && !chatPage.controller.search
            visible: active
            sourceComponent: Rectangle {
                objectName: "olm-identity-change-banner"
                implicitHeight: 56
                color: Theme.withAlpha(Theme.tertiaryAccent, Theme.dark ? 0.16 : 0.1)
                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 1
                    color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
                }
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 8
                    spacing: 10
                    Icon {
                        name: "gpp_maybe"
                        size: 20
                        color: Theme.tertiaryAccent
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 0
                        Text {
                            text: chatPage.controller.identityChangeCount === 1 ? "设备安全密钥已变化"
                                  : chatPage.controller.identityChangeCount + " 台设备安全密钥已变化"
                            font: Theme.labelLarge.font
                            color: Theme.text
                        }
                        Text {
                            Layout.fillWidth: true
                            text: "为保护隐私，相关收发已暂停。请先通过可信渠道核实。"
                            font: Theme.bodySmall.font
                            color: Theme.secondaryText
                            elide: Text.ElideRight
                        }
                    }
                    BusySpinner {
                        visible: chatPage.controller.reviewingIdentity
                        width: 20
                        height: 20
                        thickness: 2
                    }
                    TextButton {
                        objectName: "identity-review-open"
                        visible: !chatPage.controller.reviewingIdentity
                        text: "查看并核实"
                        onClicked: identityReview.ensure().open()
                    }
                }
            }
        }
        Loader {
            Layout.fillWidth: true
            active: chatPage.controller.readPositionError.length > 0
            visible: active
            sourceComponent: Rectangle {
                objectName: "chat-read-position-error"
                implicitHeight: 36
                color: Theme.withAlpha(Theme.error, 0.08)
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 8
                    spacing: 8
                    Icon {
                        name: "sync_problem"
                        size: 18
                        color: Theme.error
                    }
                    Text {
                        Layout.fillWidth: true
                        text: "阅读位置未同步，未读数已保留"
                        font: Theme.bodySmall.font
                        color: Theme.text
                        elide: Text.ElideRight
                    }
                    IconButton {
                        iconName: "sync"
                        tooltip: "重新同步阅读位置"
                        onClicked: chatPage.controller.resyncReadPosition()
                    }
                }
            }
        }

        ChatTimeline {
            id: timeline
            objectName: "chat-timeline-region"
            Layout.fillWidth: true
            Layout.fillHeight: true
            controller: chatPage.controller
            onMessageActions: (messageId, bubble) => chatPage.openActions(messageId, bubble)
            // Web addresses outside the service open only after the warning;
            // the service's own pages open in the preview dialog.
            onLinkActivated: (link) => {
                if (link.startsWith("corvena:web:"))
                    externalLink.ask(decodeURIComponent(link.substring(12)))
                else
                    linkSheets.openHref(link)
            }
            onAlbumCellTapped: (messageId, cell) => mediaViewer.ensure().openCell(messageId, cell)
        }

        Loader {
            Layout.fillWidth: true
            active: chatPage.controller.search !== null
            visible: active
            sourceComponent: ChatSearchFooter {
                search: chatPage.controller.search
                onList: searchResults.ensure().open()
            }
        }

        ChatComposerArea {
            Layout.fillWidth: true
            region: chatPage.composerRegion
            visible: !chatPage.controller.search
        }
    }

    Shortcut {
        sequence: StandardKey.Find
        enabled: chatPage.current
        onActivated: chatPage.controller.openSearch()
    }

    // The actions menu over the whole page, made at its first opening.
    FirstUseLoader {
        id: actionsOverlay
        anchors.fill: parent
        z: 10
        wanted: chatPage.controller.menuOpen
        sourceComponent: MessageActionsOverlay {
            controller: chatPage.controller
        }
    }
    function openActions(messageId, bubble) {
        const overlay = actionsOverlay.ensure()
        overlay.source = bubble
        const at = bubble ? bubble.mapToItem(chatPage, 0, 0) : null
        overlay.anchorRect = at ? Qt.rect(at.x, at.y, bubble.width, bubble.height)
                                : Qt.rect(width / 2 - 130, height / 2 - 36, 260, 72)
        chatPage.controller.openMessageActions(messageId, overlay.anchorRect)
    }

    // Dialogs and sheets are made when first opened: most openings of a chat use none.
    FirstUseLoader {
        wanted: chatPage.controller.deleteCandidateId.length > 0
        sourceComponent: ConfirmDialog {
            parent: chatPage
            visible: chatPage.controller.deleteCandidateId.length > 0
            title: "删除这条消息？"
            text: "仅从当前账号的本机记录中删除，对方的消息不受影响。"
            actionText: "删除"
            actionTone: Theme.error
            onAccepted: chatPage.controller.confirmDelete(true)
            onClosed: Qt.callLater(() => chatPage.controller.confirmDelete(false))
        }
    }
    FirstUseLoader {
        id: unpinDialog
        sourceComponent: ConfirmDialog {
            parent: chatPage
            title: "取消置顶这条消息？"
            text: chatPage.controller.pinnedLabel
            actionText: "取消置顶"
            actionTone: Theme.error
            onAccepted: chatPage.controller.setMessagePinned(chatPage.controller.pinnedMessageId, false)
        }
    }
    FirstUseLoader {
        id: encryptionSheet
        sourceComponent: EncryptionSheet {
            controller: chatPage.controller
        }
    }
    FirstUseLoader {
        id: identityReview
        sourceComponent: IdentityReviewDialog {
            controller: chatPage.controller
        }
    }
    FirstUseLoader {
        wanted: chatPage.controller.reediting
        sourceComponent: ReeditProgressDialog {
            controller: chatPage.controller
        }
    }
    FirstUseLoader {
        id: searchResults
        sourceComponent: MessageSearchSheet {
            controller: chatPage.controller
            onPicked: (id) => {
                const search = chatPage.controller.search
                const rows = search ? search.resultRows : []
                for (let i = 0; i < rows.length; ++i) {
                    if (rows[i].id === id) {
                        search.select(i)
                        return
                    }
                }
                chatPage.controller.locateMessage(id)
            }
        }
    }

    // Attachments save (and, on this desktop, open) through one save dialog.
    AttachmentSaveDialog {
        id: attachmentSave
        onRequested: {
            const dialog = saveFileDialog.ensure()
            dialog.title = title
            dialog.currentFolder = proposedFolder
            dialog.currentFile = proposedUrl
            dialog.open()
        }
    }
    FirstUseLoader {
        id: saveFileDialog
        sourceComponent: FileDialog {
            fileMode: FileDialog.SaveFile
            acceptLabel: "保存"
            rejectLabel: "取消"
            onAccepted: attachmentSave.accept(selectedFile)
            onRejected: attachmentSave.reject()
        }
    }
    // A picture or video of a tile opens the chat's album over the page.
    Connections {
        target: chatPage.controller.timeline
        function onMediaViewerRequested(tile) { mediaViewer.ensure().openTile(tile) }
    }

    // Files dragged over the page go to the composer region's preview.
    DropArea {
        objectName: "chat-drop-target"
        anchors.fill: parent
        onEntered: (drag) => {
            chatPage.composerRegion.dragging = drag.hasUrls
            drag.accepted = drag.hasUrls
        }
        onExited: chatPage.composerRegion.dragging = false
        onDropped: (drop) => {
            chatPage.composerRegion.dropFiles(drop.urls)
            drop.accepted = true
        }
    }
    FirstUseLoader {
        anchors.fill: parent
        wanted: chatPage.composerRegion.dragging
        sourceComponent: ChatDropOverlay {
            dragging: chatPage.composerRegion.dragging
        }
    }
    ExternalLinkConfirmation {
        id: externalLink
        onNotice: (text) => chatPage.shell.notice(text)
    }
    FirstUseLoader {
        anchors.fill: parent
        z: 20
        wanted: externalLink.open
        // A focus scope: the dialog inside takes the keys while it shows.
        focus: externalLink.open
        sourceComponent: ExternalLinkDialog {
            confirmation: externalLink
        }
    }
    LinkSheetOpener {
        id: linkSheets
        shell: chatPage.shell
        onOpenPreview: (sheet) => linkPreview.ensure().sheet = sheet
        onNotice: (text) => chatPage.shell.notice(text)
    }
    // The preview of a link and the album are made at their first opening.
    FirstUseLoader {
        id: linkPreview
        anchors.fill: parent
        z: 20
        focus: item !== null && item.open
        sourceComponent: LinkPreviewDialog {
            repository: linkSheets.repository
        }
    }
    ImageAlbumViewerState {
        id: albumState
        repository: linkSheets.repository
        chatId: chatPage.chatId
        onNotice: (text) => chatPage.shell.notice(text)
        Component.onCompleted: if (chatPage.controller) chatPage.controller.connectAlbum(albumState)
    }
    FirstUseLoader {
        id: mediaViewer
        anchors.fill: parent
        z: 10
        focus: albumState.open
        sourceComponent: ImageAlbumViewer {
            album: albumState
        }
    }
    // Escape closes the album before anything else of the page.
    Binding {
        target: chatPage.controller
        property: "mediaViewerOpen"
        value: albumState.open
    }
    Connections {
        target: chatPage.controller
        function onCloseMediaViewerRequested() { albumState.close() }
    }
    // The album also opens on its own (from the controller): the viewer is made then.
    // Not a binding: the viewer's making changes the album, which would loop back.
    Connections {
        target: albumState
        function onChanged() {
            if (albumState.open)
                mediaViewer.ensure()
        }
    }
}
