import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "我的贴纸": the added packs in their saved order. A row is dragged by its
// handle; its menu copies the link or removes the pack.
StickerPageFrame {
    id: page
    property QtObject repository: null
    property string linkOrigin
    signal openPack(string packId)
    signal create()
    signal discover()

    objectName: "sticker-management"
    title: "我的贴纸"

    StickerManagementState {
        id: management
        repository: page.repository
        linkOrigin: page.linkOrigin
        onSnack: (text) => page.snack(text)
    }

    component Entry: Rectangle {
        id: entry
        property string iconName
        property string title
        property string subtitle
        signal activated()
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        implicitHeight: subtitle.length > 0 ? 64 : 52
        radius: 14
        color: entryHover.hovered ? Theme.withAlpha(Theme.brand, Theme.hoverOpacity) : Theme.surfaceContainerLow
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            spacing: 12
            Icon { name: entry.iconName; size: 24; color: Theme.brand }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    Layout.fillWidth: true
                    text: entry.title
                    font: Theme.titleSmall.font
                    color: Theme.text
                    elide: Text.ElideRight
                }
                Text {
                    Layout.fillWidth: true
                    visible: entry.subtitle.length > 0
                    elide: Text.ElideRight
                    text: entry.subtitle
                    font: Theme.bodySmall.font
                    color: Theme.secondaryText
                }
            }
            Icon { name: "chevron_right"; size: 20; color: Theme.secondaryText }
        }
        HoverHandler { id: entryHover; cursorShape: Qt.PointingHandCursor }
        TapHandler { onTapped: entry.activated() }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 8
        Entry {
            objectName: "sticker-management-create"
            iconName: "auto_awesome"
            title: "创建我的贴纸"
            subtitle: "从相册选择图片或GIF"
            onActivated: page.create()
        }
        Entry {
            objectName: "sticker-management-discover"
            iconName: "add_circle_outline"
            title: "添加官方贴纸"
            onActivated: page.discover()
        }
        Text {
            Layout.leftMargin: 20
            Layout.topMargin: 4
            text: "拖动右侧手柄排序 · 菜单可复制链接或移除"
            font: Theme.labelSmall.font
            color: Theme.secondaryText
        }
        LinearProgress {
            Layout.fillWidth: true
            Layout.preferredHeight: 2
            visible: management.loading || management.busy
        }
        TextButton {
            objectName: "sticker-management-retry"
            Layout.alignment: Qt.AlignHCenter
            visible: management.errorText.length > 0
            text: management.errorText + " · 重试"
            onClicked: management.reload()
        }
        ListView {
            id: list
            objectName: "sticker-management-list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: management.loading || management.packs.count > 0
            clip: true
            interactive: !dragging
            property bool dragging: false
            model: management.packs
            boundsBehavior: Flickable.StopAtBounds
            delegate: Item {
                id: row
                required property var sticker
                required property int index
                readonly property var pack: sticker
                property real offset: 0
                objectName: "sticker-management-" + pack.id
                width: list.width
                height: 68
                z: offset !== 0 ? 2 : 1
                Rectangle {
                    x: 8
                    y: row.offset
                    width: parent.width - 16
                    height: parent.height
                    radius: 14
                    color: row.offset !== 0 ? Theme.surface
                         : rowHover.hovered ? Theme.withAlpha(Theme.text, Theme.hoverOpacity) : "transparent"
                    border.width: row.offset !== 0 ? 1 : 0
                    border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 4
                        spacing: 12
                        Item {
                            Layout.preferredWidth: 48
                            Layout.preferredHeight: 48
                            StickerCover {
                                anchors.fill: parent
                                visible: !!row.pack.cover
                                coverSize: 48
                                repository: page.repository
                                sticker: row.pack.cover || ({})
                            }
                            Icon {
                                anchors.centerIn: parent
                                visible: !row.pack.cover
                                name: "emoji_emotions"
                                size: 28
                                color: Theme.secondaryText
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                Layout.fillWidth: true
                                text: row.pack.title || "贴纸包"
                                elide: Text.ElideRight
                                font: Theme.titleSmall.font
                                color: Theme.text
                            }
                            Text {
                                text: (row.pack.count !== undefined ? row.pack.count : 0) + " 张贴纸"
                                font: Theme.bodySmall.font
                                color: Theme.secondaryText
                            }
                        }
                        IconButton {
                            objectName: "sticker-management-menu-" + row.pack.id
                            iconName: "more_vert"
                            tooltip: "更多"
                            enabled: !management.busy
                            onClicked: menu.popup()
                        }
                        Icon {
                            objectName: "sticker-management-handle-" + row.pack.id
                            Layout.preferredWidth: 36
                            name: "drag_indicator"
                            size: 22
                            color: management.busy ? Theme.withAlpha(Theme.secondaryText, 0.4) : Theme.secondaryText
                            MouseArea {
                                anchors.fill: parent
                                enabled: !management.busy
                                cursorShape: pressed ? Qt.ClosedHandCursor : Qt.OpenHandCursor
                                property real startY: 0
                                onPressed: (mouse) => {
                                    startY = mapToItem(list.contentItem, mouse.x, mouse.y).y
                                    list.dragging = true
                                }
                                onPositionChanged: (mouse) => {
                                    row.offset = mapToItem(list.contentItem, mouse.x, mouse.y).y - startY
                                }
                                onReleased: {
                                    const steps = Math.round(row.offset / row.height)
                                    const target = Math.max(0, Math.min(list.count - 1, row.index + steps))
                                    row.offset = 0
                                    list.dragging = false
                                    if (target !== row.index)
                                        management.reorder(row.index, target > row.index ? target + 1 : target)
                                }
                                onCanceled: {
                                    row.offset = 0
                                    list.dragging = false
                                }
                            }
                        }
                    }
                }
                HoverHandler { id: rowHover }
                TapHandler { onTapped: page.openPack(row.pack.id) }
                PopupMenu {
                    id: menu
                    Action {
                        text: "复制贴纸组链接"
                        onTriggered: management.action(row.pack.id, "copy")
                    }
                    Action {
                        text: "移除贴纸组"
                        onTriggered: management.action(row.pack.id, "remove")
                    }
                }
            }
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.fillHeight: true
            visible: !management.loading && management.packs.count === 0
            verticalAlignment: Text.AlignVCenter
            text: "尚未添加贴纸组"
            font: Theme.bodyMedium.font
            color: Theme.secondaryText
        }
    }
}
