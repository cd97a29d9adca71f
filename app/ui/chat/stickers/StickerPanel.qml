import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The sticker half of the composer's panel: the bar of sections (recently
// used, favourites, each added pack), the emoji search field, the failure
// notice and the chosen section's stickers. The sheets and pages it opens
// come up as dialogs over the window.
Rectangle {
    id: panel
    objectName: "sticker-panel"
    color: Theme.surface
    required property StickerPanelState panelState
    property string linkOrigin
    readonly property QtObject repository: panelState ? panelState.repository : null

    function openDialog(component, properties) {
        const dialog = component.createObject(panel.Overlay.overlay, properties || {})
        dialog.closed.connect(() => dialog.destroy())
        dialog.open()
        return dialog
    }
    function openPack(packId, canSend) {
        const sheet = openDialog(packSheet, { packId: packId, canSend: canSend })
        sheet.closed.connect(() => panel.panelState.refresh())
        return sheet
    }
    function openPreview(sticker, canSend) {
        return openDialog(previewDialog, { sticker: sticker, canSend: canSend })
    }
    function openCreator() {
        return panelState.canCreate ? openDialog(createPage, {}) : null
    }
    function openDiscovery() {
        const page = openDialog(discoveryPage, {})
        page.closed.connect(() => panel.panelState.refresh())
        return page
    }
    function openManagement() {
        const page = openDialog(managementPage, {})
        page.closed.connect(() => panel.panelState.refresh())
        return page
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // 1. The bar: create, then one button per section.
        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: false
            Layout.preferredHeight: 52
            Layout.maximumHeight: 52
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            spacing: 4
            IconButton {
                objectName: "sticker-create"
                iconName: "add_photo_alternate"
                tooltip: "创建贴纸"
                onClicked: panel.openCreator()
            }
            Rectangle {
                Layout.preferredWidth: 1
                Layout.preferredHeight: 24
                color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
            }
            ListView {
                id: sectionList
                objectName: "sticker-sections"
                Layout.fillWidth: true
                Layout.fillHeight: true
                orientation: ListView.Horizontal
                clip: true
                spacing: 2
                boundsBehavior: Flickable.StopAtBounds
                model: panel.panelState ? panel.panelState.sections : []
                delegate: Item {
                    id: shortcut
                    required property var modelData
                    objectName: "sticker-section-" + modelData.key
                    width: 46
                    height: sectionList.height
                    Rectangle {
                        anchors.centerIn: parent
                        width: 46
                        height: 44
                        radius: 12
                        color: shortcut.modelData.selected ? Theme.brandContainer
                             : hover.hovered ? Theme.withAlpha(Theme.text, Theme.hoverOpacity) : "transparent"
                        Behavior on color { ColorAnimation { duration: Theme.motion(140) } }
                    }
                    Icon {
                        anchors.centerIn: parent
                        visible: shortcut.modelData.icon.length > 0
                        name: shortcut.modelData.icon
                        size: 22
                        color: shortcut.modelData.selected ? Theme.brand : Theme.secondaryText
                    }
                    StickerCover {
                        anchors.centerIn: parent
                        visible: shortcut.modelData.icon.length === 0 && !!shortcut.modelData.cover
                        coverSize: 34
                        repository: panel.repository
                        sticker: shortcut.modelData.cover || ({})
                    }
                    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
                    TapHandler { onTapped: panel.panelState.select(shortcut.modelData.key) }
                    HintToolTip {
                        visible: hover.hovered
                        delay: 500
                        text: shortcut.modelData.label
                    }
                    Accessible.role: Accessible.Button
                    Accessible.name: shortcut.modelData.label
                    Accessible.selected: shortcut.modelData.selected
                }
            }
        }

        // 2. The emoji search of the current section.
        Rectangle {
            objectName: panel.panelState ? panel.panelState.searchKey : "sticker-search"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.preferredHeight: 38
            radius: 12
            color: Theme.withAlpha(Theme.inputFill, Theme.inputFillOpacity)
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 12
                spacing: 8
                Icon { name: "search"; size: 18; color: Theme.secondaryText }
                Text {
                    Layout.fillWidth: true
                    text: "用 Emoji 查找当前贴纸"
                    font: Theme.bodyMedium.font
                    color: Theme.secondaryText
                }
            }
            HoverHandler { cursorShape: Qt.IBeamCursor }
            TapHandler {
                onTapped: panel.openDialog(searchPage, { stickers: panel.panelState.sectionStickers() })
            }
        }

        // 3. The failure notice, which becomes "重试".
        StickerRetryNotice {
            objectName: "sticker-panel-retry"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 4
            visible: panel.panelState && panel.panelState.errorText.length > 0
            message: panel.panelState ? panel.panelState.errorText : ""
            onRetried: panel.panelState.retry()
        }

        // 4. The section's stickers, or what to do without any.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 6

            BusySpinner {
                anchors.centerIn: parent
                visible: panel.panelState && panel.panelState.body === "spinner"
            }

            GridView {
                id: grid
                objectName: "sticker-grid-" + (panel.panelState ? panel.panelState.section : "")
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                visible: panel.panelState && panel.panelState.body === "grid"
                clip: true
                cacheBuffer: 80
                boundsBehavior: Flickable.StopAtBounds
                readonly property int columns: Math.max(1, Math.ceil(width / 100))
                cellWidth: width / columns
                cellHeight: cellWidth
                model: panel.panelState ? panel.panelState.stickers : null
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                delegate: StickerCell {
                    sticker: model.sticker
                    width: grid.cellWidth
                    height: grid.cellHeight
                    repository: panel.repository
                    onChosen: (chosen) => panel.panelState.choose(chosen)
                    onPreviewRequested: (chosen) => panel.openPreview(chosen, true)
                }
            }

            ColumnLayout {
                objectName: "sticker-favorites-empty"
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 320)
                visible: panel.panelState && panel.panelState.body === "favorites-empty"
                spacing: 8
                Icon {
                    Layout.alignment: Qt.AlignHCenter
                    name: "bookmark_border"
                    size: 44
                    color: Theme.withAlpha(Theme.brand, 0.7)
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: "还没有收藏贴纸"
                    font: Theme.titleSmall.font
                    color: Theme.text
                }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "创建自己的贴纸，或收藏聊天中喜欢的贴纸。"
                    font: Theme.bodySmall.font
                    color: Theme.secondaryText
                }
                FilledButton {
                    objectName: "sticker-favorites-create"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 4
                    implicitHeight: 40
                    text: "创建贴纸"
                    tone: Theme.brandContainer
                    contentTone: Theme.brand
                    onClicked: panel.openCreator()
                }
            }

            Flickable {
                objectName: "sticker-suggestions"
                anchors.fill: parent
                visible: panel.panelState && panel.panelState.body === "suggestions"
                contentHeight: suggestionColumn.implicitHeight + 16
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ColumnLayout {
                    id: suggestionColumn
                    width: parent.width
                    spacing: 8
                    Text {
                        Layout.leftMargin: 16
                        Layout.topMargin: 4
                        text: "从一套喜欢的贴纸开始"
                        font: Theme.titleSmall.font
                        color: Theme.text
                    }
                    Repeater {
                        model: panel.panelState ? panel.panelState.suggestions : []
                        delegate: Rectangle {
                            id: card
                            required property var modelData
                            objectName: "sticker-suggestion-" + modelData.id
                            Layout.fillWidth: true
                            Layout.leftMargin: 12
                            Layout.rightMargin: 12
                            implicitHeight: 72
                            radius: 16
                            color: cardHover.hovered ? Theme.withAlpha(Theme.brand, Theme.hoverOpacity)
                                                     : Theme.surfaceContainerLow
                            Behavior on color { ColorAnimation { duration: Theme.motion(120) } }
                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 16
                                anchors.rightMargin: 12
                                spacing: 8
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 2
                                    Text {
                                        Layout.fillWidth: true
                                        text: card.modelData.title
                                        elide: Text.ElideRight
                                        font: Theme.titleSmall.font
                                        color: Theme.text
                                    }
                                    Text {
                                        text: "查看并添加"
                                        font: Theme.labelMedium.font
                                        color: Theme.brand
                                    }
                                }
                                Repeater {
                                    model: card.modelData.previews
                                    delegate: StickerCover {
                                        required property var modelData
                                        coverSize: 52
                                        repository: panel.repository
                                        sticker: modelData
                                    }
                                }
                            }
                            HoverHandler { id: cardHover; cursorShape: Qt.PointingHandCursor }
                            TapHandler { onTapped: panel.openPack(card.modelData.id, false) }
                        }
                    }
                    TextButton {
                        objectName: "sticker-browse-official"
                        Layout.alignment: Qt.AlignHCenter
                        text: "浏览官方贴纸"
                        onClicked: panel.openDiscovery()
                    }
                }
            }
        }
    }

    Component {
        id: packSheet
        StickerPackSheet {
            repository: panel.repository
            linkOrigin: panel.linkOrigin
            onSend: (sticker) => panel.panelState.choose(sticker)
            onNotice: (text) => panel.panelState.showNotice(text)
            onPreview: (sticker) => panel.openPreview(sticker, false)
        }
    }
    Component {
        id: previewDialog
        StickerPreviewDialog {
            repository: panel.repository
            onSend: (sticker) => panel.panelState.choose(sticker)
            onShowPack: (packId) => panel.openPack(packId, true)
            onNotice: (text) => panel.panelState.showNotice(text)
        }
    }
    Component {
        id: searchPage
        StickerSearchPage {
            repository: panel.repository
            onChosen: (sticker) => panel.panelState.choose(sticker)
        }
    }
    Component {
        id: discoveryPage
        StickerDiscoveryPage {
            repository: panel.repository
            onOpenPack: (packId) => panel.openPack(packId, false)
        }
    }
    Component {
        id: managementPage
        StickerManagementPage {
            repository: panel.repository
            linkOrigin: panel.linkOrigin
            onOpenPack: (packId) => panel.openPack(packId, false)
            onCreate: panel.openCreator()
            onDiscover: panel.openDiscovery()
        }
    }
    Component {
        id: createPage
        StickerCreatePage {
            repository: panel.repository
            onNotice: (text) => panel.panelState.showNotice(text)
            onCreated: panel.panelState.created()
        }
    }
}
