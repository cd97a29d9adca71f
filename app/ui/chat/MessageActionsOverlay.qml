import QtQuick
import QtQuick.Controls
import Corvena.Ui

// The actions menu of one message: the page dimmed behind, the bubble as it
// sits (a live picture of it, grown a little), the reaction bar just above
// it and the entries below it, or above the reactions where there is no
// room below. The controller decides the entries; this only places them.
Item {
    id: overlay
    required property ChatPageController controller
    // The bubble the menu belongs to, and its rectangle in this item.
    property Item source: null
    property rect anchorRect: Qt.rect(width / 2 - 130, height / 2 - 36, 260, 72)
    // The keyboard's height over the page (0 on the desktop).
    property real keyboardInset: 0

    readonly property bool open: controller.menuOpen
    visible: open || fade.running
    opacity: open ? 1 : 0
    Behavior on opacity {
        NumberAnimation { id: fade; duration: Theme.motion(240); easing.type: open ? Easing.OutQuad : Easing.InQuad }
    }
    // The preview's and panels' growth, on the route's cubic curve.
    property real grow: open ? 1 : 0
    Behavior on grow { NumberAnimation { duration: Theme.motion(240); easing.type: Easing.OutCubic } }

    // Placement: insets of 12, a menu at most 288 wide, the preview kept on
    // the bubble, the entries below it when they fit, else above the
    // reactions, else the preview moves up.
    readonly property real insetLeft: 12
    readonly property real insetTop: 12
    readonly property real rightLimit: Math.max(insetLeft, width - 12)
    readonly property real bottomLimit: Math.max(insetTop, height - keyboardInset - 12)
    readonly property real freeWidth: rightLimit - insetLeft
    readonly property real freeHeight: bottomLimit - insetTop
    readonly property real menuWidth: Math.max(0, Math.min(288, freeWidth))
    readonly property real actionsHeight: Math.min(actionsColumn.implicitHeight, 0.58 * freeHeight)
    readonly property bool hasReactions: controller.menuReactions
    readonly property real reactionsHeight: hasReactions ? Math.min(56, 0.2 * freeHeight) : 0
    readonly property real reactionBand: reactionsHeight > 0 ? reactionsHeight + 8 : 0
    readonly property real previewWidth: Math.max(0, Math.min(anchorRect.width, freeWidth))
    readonly property real previewHeight: Math.max(0, Math.min(anchorRect.height,
                                            Math.min(freeHeight, freeHeight - actionsHeight - reactionBand - 16)))
    readonly property real previewLeft: clamp(anchorRect.x - (previewWidth - anchorRect.width) / 2,
                                              insetLeft, rightLimit - previewWidth)
    readonly property real lowestTop: insetTop + reactionBand
    readonly property real firstTop: clamp(anchorRect.y - 6, lowestTop,
                                           Math.max(lowestTop, bottomLimit - previewHeight - 4))
    readonly property bool roomBelow: firstTop + previewHeight + actionsHeight + 12 <= bottomLimit
    readonly property bool roomAbove: firstTop - reactionBand - actionsHeight - 12 >= insetTop
    readonly property bool actionsAbove: !roomBelow && roomAbove
    readonly property real previewTop: roomBelow || roomAbove ? firstTop
        : clamp(anchorRect.y - 6, lowestTop, Math.max(lowestTop, bottomLimit - previewHeight - actionsHeight - 12))
    readonly property bool alignRight: anchorRect.x + anchorRect.width / 2 > width / 2
    readonly property real menuLeft: clamp(alignRight ? previewLeft + previewWidth - menuWidth : previewLeft,
                                           insetLeft, rightLimit - menuWidth)

    function clamp(value, low, high) { return Math.max(low, Math.min(high, value)) }

    // The page behind, dimmed; a tap anywhere closes the menu.
    Rectangle {
        objectName: "message-actions-backdrop"
        anchors.fill: parent
        color: Theme.withAlpha("#000000", Theme.dark ? 0.45 : 0.22)
        Accessible.name: "关闭消息菜单"
        TapHandler { onTapped: overlay.controller.dismissMessageActions() }
    }

    // Both lists start at their top each time the menu opens.
    onOpenChanged: {
        if (open) {
            previewScroller.contentY = 0
            actionsScroller.contentY = 0
        }
    }

    // The bubble, lifted out of the page (its place there stays empty while
    // the menu is open), at its own size: a bubble taller than its room
    // scrolls inside it.
    Item {
        objectName: "message-actions-preview"
        x: overlay.previewLeft
        y: overlay.previewTop
        width: overlay.previewWidth
        height: overlay.previewHeight
        scale: 1 + 0.012 * overlay.grow
        SoftShadow {
            anchors.fill: parent
            radius: 18
            spread: 18
            drop: 6
            strength: Theme.dark ? 0.3 : 0.12
        }
        Flickable {
            id: previewScroller
            objectName: "message-actions-preview-scroller"
            anchors.fill: parent
            clip: true
            contentWidth: width
            contentHeight: overlay.anchorRect.height
            boundsBehavior: Flickable.StopAtBounds
            interactive: overlay.anchorRect.height > overlay.previewHeight + 0.5
            ShaderEffectSource {
                objectName: "message-actions-lifted"
                width: overlay.anchorRect.width
                height: overlay.anchorRect.height
                sourceItem: overlay.open ? overlay.source : null
                live: true
                hideSource: true
                smooth: true
            }
            ScrollBar.vertical: ScrollBar {
                policy: previewScroller.interactive ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }
        }
    }

    // The reactions, 8 above the preview.
    Rectangle {
        objectName: "message-actions-reactions"
        visible: overlay.hasReactions
        x: overlay.menuLeft
        y: overlay.previewTop - overlay.reactionBand
        width: overlay.menuWidth
        height: overlay.reactionsHeight
        radius: 28
        color: Theme.surface
        scale: 0.92 + 0.08 * overlay.grow
        transformOrigin: Item.Bottom
        SoftShadow {
            anchors.fill: parent
            z: -1
            radius: 28
            spread: 18
            drop: 6
            strength: Theme.dark ? 0.36 : 0.14
        }
        Row {
            anchors.centerIn: parent
            spacing: (overlay.menuWidth - 16 - 7 * 36) / 6
            Repeater {
                model: overlay.controller.reactionEmoji
                delegate: Rectangle {
                    required property string modelData
                    width: 36
                    height: 36
                    radius: 18
                    color: hover.hovered ? Theme.withAlpha(Theme.text, Theme.hoverOpacity * 2) : "transparent"
                    Text {
                        anchors.centerIn: parent
                        text: parent.modelData
                        font.pixelSize: 22
                        color: Theme.text
                    }
                    HoverHandler { id: hover }
                    TapHandler {
                        onTapped: overlay.controller.chooseMessageAction("react:" + parent.modelData)
                    }
                }
            }
        }
    }

    // The entries.
    Rectangle {
        id: panel
        objectName: "message-actions-panel"
        x: overlay.menuLeft
        y: overlay.actionsAbove ? overlay.previewTop - overlay.reactionBand - overlay.actionsHeight - 12
                                : overlay.previewTop + overlay.previewHeight + 12
        width: overlay.menuWidth
        height: overlay.actionsHeight
        radius: 20
        color: Theme.withAlpha(Theme.surface, Theme.dark ? 0.96 : 0.98)
        border.width: 1
        border.color: Theme.withAlpha(Theme.outlineVariant, 0.55)
        scale: 0.95 + 0.05 * overlay.grow
        transformOrigin: overlay.alignRight ? Item.TopRight : Item.TopLeft
        SoftShadow {
            anchors.fill: parent
            z: -1
            radius: 20
            spread: 22
            drop: 8
            strength: Theme.dark ? 0.4 : 0.16
        }
        // More entries than the room: they scroll, with the bar showing so.
        Flickable {
            id: actionsScroller
            objectName: "message-actions-scroller"
            anchors.fill: parent
            anchors.margins: 1
            clip: true
            contentHeight: actionsColumn.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            interactive: actionsColumn.implicitHeight > overlay.actionsHeight + 0.5
            ScrollBar.vertical: ScrollBar {
                objectName: "message-actions-scrollbar"
                policy: actionsScroller.interactive ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }
            Column {
                id: actionsColumn
                width: parent.width
                topPadding: 4
                bottomPadding: 4
                Repeater {
                    model: overlay.controller.menuEntries
                    delegate: Loader {
                        required property var modelData
                        width: actionsColumn.width
                        sourceComponent: modelData.strip ? strip : row
                        Component {
                            id: strip
                            Rectangle {
                                height: 6
                                color: Theme.withAlpha(Theme.surfaceContainerLow, 0.45)
                            }
                        }
                        Component {
                            id: row
                            ContextActionRow {
                                objectName: modelData.key
                                label: modelData.label
                                glyph: ActionGlyph[modelData.glyph]
                                destructive: modelData.destructive
                                divider: modelData.divider
                                onTap: overlay.controller.chooseMessageAction(modelData.result)
                            }
                        }
                    }
                }
            }
        }
    }
}
