import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Corvena.Ui

// The conversation: newest at the bottom, laid out bottom to top over the
// page's timeline model. After each frame in which the list moved or
// changed it tells the controller where it stands and which bubbles it
// shows; the controller decides on older pages, reads and the jump button.
Item {
    id: timeline
    required property ChatPageController controller
    property alias list: list
    // A right click or long press on a bubble.
    signal messageActions(string messageId, Item bubble)
    // A link in a message's text.
    signal linkActivated(string link)
    // A picture or video of an album message.
    signal albumCellTapped(string messageId, int cell)
    // Read once for every bubble: the header is worked out from the chat's whole record.
    readonly property bool canCallAgain: controller.header.callEnabled === true
    // Measured once for every bubble.
    readonly property real textLeading: Math.round(metrics.height * (Theme.messageText.lineHeight - 1))
    FontMetrics {
        id: metrics
        font: Theme.messageText.font
    }
    clip: true

    ListView {
        id: list
        objectName: "chat-timeline"
        anchors.fill: parent
        verticalLayoutDirection: ListView.BottomToTop
        model: timeline.controller.timeline
        cacheBuffer: 420
        // The page serves chat after chat: the rows of the one left are
        // filled anew with the next one's instead of made again.
        reuseItems: true
        boundsBehavior: Flickable.StopAtBounds
        topMargin: 18
        bottomMargin: 24
        // Until the list has its own width the window's stands in: bubbles
        // measured at no width would lay out their text a glyph per line.
        function measure() {
            const known = width > 0 ? width : timeline.Window.width
            if (known > 0)
                timeline.controller.timeline.width = known - 36
        }
        onWidthChanged: measure()
        Component.onCompleted: measure()
        // Pictures and videos take their size from the window.
        Binding {
            target: timeline.controller.timeline
            property: "windowSize"
            value: Qt.size(timeline.Window.width, timeline.Window.height)
            when: timeline.Window.width > 0
        }

        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        delegate: Loader {
            id: entry
            required property var model
            required property int index
            width: ListView.view.width
            // Waiting in the pool for another row: not part of the list meanwhile.
            property bool pooled: false
            // Pooled when the chat's tiles and pictures went (see releaseRows).
            property bool released: false
            ListView.onPooled: pooled = true
            ListView.onReused: {
                pooled = false
                released = false
            }
            sourceComponent: entry.model.kind === "day" ? day
                           : entry.model.kind === "message" ? bubble
                           : entry.model.kind === "upload" ? upload
                           : notice
            Component {
                id: day
                ChatDateSeparator { label: entry.model.dayLabel }
            }
            Component {
                id: upload
                PendingAttachmentBubble {
                    upload: entry.model.upload
                    voicePreview: timeline.controller.pendingVoice
                    onRetry: (key) => timeline.controller.retryUpload(key)
                    onCancel: (key) => timeline.controller.cancelUpload(key)
                    onToggleVoice: (key) => timeline.controller.togglePendingVoice(key)
                }
            }
            Component {
                id: notice
                ChatNoticePill {
                    text: entry.model.kind === "recalled" ? "你撤回了一条消息" : entry.model.systemText
                    reeditable: entry.model.kind === "recalled"
                                && timeline.controller.reeditableIds.indexOf(entry.model.messageId) >= 0
                    onReedit: timeline.controller.reeditRecalled(entry.model.messageId)
                }
            }
            Component {
                id: bubble
                MessageBubble {
                    model: entry.model
                    index: entry.index
                    released: entry.released
                    textLeading: timeline.textLeading
                    // Also read by a delegate whose row is already gone.
                    highlighted: entry.model.messageId !== undefined && entry.model.messageId.length > 0
                                 && (timeline.controller.highlightedMessageId === entry.model.messageId
                                     || (timeline.controller.search !== null
                                         && timeline.controller.search.currentMessageId === entry.model.messageId))
                    reactions: timeline.controller.reactions[entry.model.messageId] || []
                    selected: timeline.controller.selectedIds.indexOf(entry.model.messageId) >= 0
                    selectionActive: timeline.controller.selecting
                    onRetry: (id) => timeline.controller.retryText(id)
                    onActions: (id, bubble) => timeline.messageActions(id, bubble)
                    onReact: (id, emoji) => timeline.controller.toggleReaction(id, emoji)
                    onToggleSelected: (id) => timeline.controller.toggleSelection(id)
                    onQuoteTapped: (id) => timeline.controller.locateMessage(id)
                    onSenderMention: (id) => timeline.controller.mentionSender(id)
                    onSenderProfile: (id) => timeline.controller.openMessageSender(id)
                    onBundleOpened: (id) => timeline.controller.openForwardBundle(id)
                    canCallAgain: timeline.canCallAgain
                    onCallAgain: (kind) => timeline.controller.callAgain(kind)
                    onLinkActivated: (link) => timeline.linkActivated(link)
                    chatId: timeline.controller.chatId
                    onAlbumCellTapped: (id, cell) => timeline.albumCellTapped(id, cell)
                    searchQuery: timeline.controller.search !== null ? timeline.controller.search.query : ""
                }
            }
        }

        // The top of the history: a spinner while older messages load, "重试"
        // after a failure, a small gap when nothing older is left.
        footer: Item {
            width: list.width
            height: timeline.controller.hasMoreOlder || timeline.controller.loadingOlder
                    || timeline.controller.olderError.length > 0 ? 42 : 6
            Loader {
                anchors.centerIn: parent
                active: timeline.controller.loadingOlder
                sourceComponent: BusySpinner {
                    width: 20
                    height: 20
                    thickness: 2
                }
            }
            Loader {
                anchors.centerIn: parent
                active: !timeline.controller.loadingOlder && timeline.controller.olderError.length > 0
                sourceComponent: TextButton {
                    objectName: "older-retry"
                    text: "重试"
                    onClicked: timeline.controller.loadOlder()
                }
            }
        }

        property bool userScroll: false
        // A drag of the user's ends a running locate job.
        onDraggingChanged: if (dragging) timeline.controller.userDragged()
        onMovementStarted: {
            userScroll = true
            timeline.releaseLocated()
        }
        onMovementEnded: userScroll = false
        onContentYChanged: {
            // Not while the list's own height changes under it (its handler decides then).
            if (height === timeline.lastHeight)
                timeline.lastFromLatest = timeline.fromLatest()
            // Moved by anyone else (the scroll bar, a restore): the located message is let go.
            if (timeline.keepingLocated && !timeline.placing && !glide.running
                    && Math.abs(contentY - timeline.placedY) >= 0.5)
                timeline.releaseLocated()
            timeline.schedule()
        }
        onCountChanged: {
            timeline.locatedMoved()
            timeline.schedule()
            // A chat left: once its delegates are gone, so is what was made for them.
            if (count === 0)
                Qt.callLater(timeline.releaseRows)
        }
        // A bar above (the pin, a notice) takes height, or a picture gets its
        // size: a list at the latest message stays there.
        onHeightChanged: {
            timeline.holdLatest()
            timeline.locatedMoved()
            timeline.schedule()
        }
        onContentHeightChanged: {
            timeline.holdLatest()
            timeline.locatedMoved()
        }
        onOriginYChanged: timeline.locatedMoved()
    }

    function releaseRows() {
        if (list.count !== 0)
            return
        // The rows waiting in the pool let go of what goes first.
        for (let i = 0; i < list.contentItem.children.length; ++i) {
            const entry = list.contentItem.children[i]
            if (entry.pooled)
                entry.released = true
        }
        timeline.controller.timeline.releaseRowObjects()
    }

    // How far from the latest message the list stood before its size or content changed.
    property real lastFromLatest: 0
    property real lastHeight: 0
    function fromLatest() {
        return Math.max(0, list.originY + list.contentHeight + list.bottomMargin - list.height - list.contentY)
    }
    function holdLatest() {
        const was = lastFromLatest
        lastFromLatest = fromLatest()
        lastHeight = list.height
        if (was <= 8 && !list.moving && !glide.running && !keepingLocated)
            Qt.callLater(timeline.scrollToLatest)
    }

    property bool checkScheduled: false
    function schedule() {
        if (checkScheduled)
            return
        checkScheduled = true
        Qt.callLater(timeline.check)
    }
    // Distances: from the latest message (the list's end) and from the oldest
    // loaded one (its beginning); the ids of the bubbles in the viewport.
    function check() {
        checkScheduled = false
        const fromLatest = timeline.fromLatest()
        const toOldest = Math.max(0, list.contentY + list.topMargin - list.originY)
        const ids = []
        const top = list.contentY
        const bottom = list.contentY + list.height
        for (let i = 0; i < list.contentItem.children.length; ++i) {
            const item = list.contentItem.children[i]
            if (!item.visible || item.pooled || item.model === undefined || item.model === null)
                continue
            if (item.model.kind !== "message" || item.model.messageId.length === 0)
                continue
            if (item.y + item.height > top && item.y < bottom)
                ids.push(item.model.messageId)
        }
        timeline.controller.reportViewport(fromLatest, toOldest, list.userScroll || list.moving, ids)
    }

    function scrollToLatest() {
        releaseLocated()
        list.positionViewAtBeginning()
        // The latest message's own margin below it is part of the end.
        const end = list.originY + list.contentHeight + list.bottomMargin - list.height
        if (end > list.contentY)
            list.contentY = end
        schedule()
    }

    Connections {
        target: timeline.controller
        function onFollowLatest() { Qt.callLater(timeline.scrollToLatest) }
        // The page reused for another chat: nothing located in the last one holds.
        function onChatIdChanged() {
            glide.stop()
            timeline.releaseLocated()
        }
        function onPositionRow(row, messageId, animate) { timeline.bringIntoView(row, messageId, animate) }
    }

    // A located message sits with the viewport's free space split 45 % below
    // it (towards the newest end) and 55 % above; the last step is animated.
    // Rows around it still change height after the jump (pictures take
    // their shape once loaded), so it is put back in that place after each
    // change until the user moves the list.
    property int locatedRow: -1
    property string locatedId: ""
    property bool keepingLocated: false
    property bool placing: false
    property real placedY: 0
    property Item locatedItem: null
    Connections {
        target: timeline.locatedItem
        function onYChanged() { timeline.locatedMoved() }
        function onHeightChanged() { timeline.locatedMoved() }
    }
    NumberAnimation {
        id: glide
        target: list
        property: "contentY"
        duration: Theme.motion(260)
        easing.type: Easing.OutCubic
        onFinished: {
            timeline.placedY = list.contentY
            timeline.schedule()
        }
    }
    function bringIntoView(row, messageId, animate) {
        glide.stop()
        locatedRow = row
        locatedId = messageId
        // An entry not built yet is too far for a glide: jump next to it first.
        if (!locatedEntry()) {
            list.positionViewAtIndex(row, ListView.Center)
            animate = false
        }
        const entry = locatedEntry()
        if (!entry) {
            releaseLocated()
            schedule()
            return
        }
        keepingLocated = true
        const from = list.contentY
        const to = locatedContentY(entry)
        if (!animate || Math.abs(to - from) < 0.5) {
            place(to)
            schedule()
            return
        }
        glideTo(to)
    }
    // The built entry of the located message (its row moves when rows arrive), or null.
    function locatedEntry() {
        let entry = locatedRow >= 0 ? list.itemAtIndex(locatedRow) : null
        if (!entry || !entry.model || entry.model.messageId !== locatedId) {
            entry = null
            for (let i = 0; i < list.contentItem.children.length; ++i) {
                const child = list.contentItem.children[i]
                if (!child.pooled && child.model && child.model.messageId === locatedId) {
                    entry = child
                    locatedRow = child.index
                    break
                }
            }
        }
        locatedItem = entry
        return entry
    }
    function locatedContentY(entry) {
        const wanted = entry.y - 0.55 * (list.height - entry.height)
        const low = list.originY - list.topMargin
        const high = Math.max(low, list.originY + list.contentHeight + list.bottomMargin - list.height)
        return Math.max(low, Math.min(high, wanted))
    }
    function place(y) {
        placing = true
        list.contentY = y
        placedY = list.contentY
        placing = false
    }
    function glideTo(y) {
        glide.stop()
        glide.from = list.contentY
        glide.to = y
        glide.start()
    }
    property bool locatedCheckScheduled: false
    function locatedMoved() {
        if (!keepingLocated || locatedCheckScheduled)
            return
        locatedCheckScheduled = true
        Qt.callLater(timeline.keepLocated)
    }
    function keepLocated() {
        locatedCheckScheduled = false
        if (!keepingLocated)
            return
        let entry = locatedEntry()
        // Rows around it grew and pushed it out of the built ones: back next to it first.
        if (!entry && locatedRow >= 0 && locatedRow < list.count) {
            placing = true
            list.positionViewAtIndex(locatedRow, ListView.Center)
            placing = false
            entry = locatedEntry()
        }
        if (!entry) {
            releaseLocated()
            return
        }
        const to = locatedContentY(entry)
        if (glide.running) {
            if (Math.abs(glide.to - to) >= 0.5)
                glideTo(to)
        } else if (Math.abs(list.contentY - to) >= 0.5) {
            place(to)
            schedule()
        }
    }
    function releaseLocated() {
        keepingLocated = false
        locatedItem = null
    }

    // While messages are selected: how many, "取消" and "转发".
    Item {
        id: selectionBar
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.topMargin: 12
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        height: 56
        readonly property bool shown: timeline.controller.selecting
        visible: opacity > 0
        opacity: shown ? 1 : 0
        transform: Translate { y: selectionBar.shown ? 0 : -selectionBar.height / 4 }
        Behavior on opacity {
            NumberAnimation {
                duration: Theme.motion(selectionBar.shown ? 230 : 160)
                easing.type: selectionBar.shown ? Easing.OutCubic : Easing.InCubic
            }
        }
        Rectangle {
            id: selectionCard
            objectName: selectionBar.shown ? "selection-bar-visible" : "selection-bar-hidden"
            anchors.fill: parent
            radius: 18
            color: Theme.surface
            border.width: 0.75
            border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
            // Its shadow (behind the card) and contents are made at the first selection.
            FirstUseLoader {
                anchors.fill: parent
                z: -1
                wanted: selectionBar.shown
                sourceComponent: Item {
                    SoftShadow {
                        radius: selectionCard.radius
                        spread: 12
                        drop: 6
                        strength: Theme.menuShadowOpacity
                    }
                }
            }
            FirstUseLoader {
                anchors.fill: parent
                wanted: selectionBar.shown
                sourceComponent: Item {
                    Row {
                        anchors.left: parent.left
                        anchors.leftMargin: 18
                        anchors.verticalCenter: parent.verticalCenter
                        Text {
                            text: "已选 " + timeline.controller.selectedIds.length + " 条"
                            font: Theme.labelLarge.font
                            color: Theme.text
                        }
                    }
                    Row {
                        anchors.right: parent.right
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 6
                        TextButton {
                            objectName: "selection-cancel"
                            text: "取消"
                            onClicked: timeline.controller.clearSelection()
                        }
                        FilledButton {
                            objectName: "selection-forward"
                            text: "转发"
                            iconName: "forward"
                            enabled: timeline.controller.canForward
                            onClicked: timeline.controller.forwardSelected()
                        }
                    }
                }
            }
        }
    }

    // Back to the latest message: made the first time the list leaves it,
    // and popped in from hidden then.
    FirstUseLoader {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 14
        width: 42
        height: 42
        wanted: timeline.controller.showJumpToLatest
        sourceComponent: MorvalenPopScale {
            shown: false
            Component.onCompleted: shown = Qt.binding(() => timeline.controller.showJumpToLatest)
            Rectangle {
                objectName: "jump-to-latest"
                width: 42
                height: 42
                radius: 21
                color: Theme.surface
                border.width: 1
                border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
                Icon {
                    anchors.centerIn: parent
                    name: "arrow_downward"
                    size: 26
                    color: Theme.text
                }
                HintToolTip {
                    visible: jumpHover.hovered
                    text: "回到最新消息"
                }
                Accessible.role: Accessible.Button
                Accessible.name: "回到最新消息"
                HoverHandler { id: jumpHover }
                TapHandler { onTapped: timeline.scrollToLatest() }
            }
        }
    }
}
