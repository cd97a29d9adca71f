import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "官方贴纸": the official packs, searchable, each added with one press.
StickerPageFrame {
    id: page
    property QtObject repository: null
    signal openPack(string packId)

    objectName: "sticker-discovery"
    title: "官方贴纸"

    StickerDiscoveryState {
        id: discovery
        repository: page.repository
        onSnack: (text) => page.snack(text)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        FilledTextField {
            objectName: "sticker-discovery-search"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            leadingIcon: "search"
            placeholderText: "搜索官方贴纸"
            maximumLength: 60
            onTextEdited: discovery.setQuery(text)
        }
        LinearProgress {
            Layout.fillWidth: true
            Layout.topMargin: 8
            Layout.preferredHeight: 2
            visible: discovery.loading
        }
        TextButton {
            objectName: "sticker-discovery-retry"
            Layout.alignment: Qt.AlignHCenter
            visible: discovery.errorText.length > 0
            text: discovery.errorText + " · 重试"
            onClicked: discovery.reload()
        }
        ListView {
            id: list
            objectName: "sticker-discovery-list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 4
            visible: discovery.loading || discovery.packs.count > 0
            clip: true
            model: discovery.packs
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            delegate: Item {
                id: row
                required property var sticker
                required property int index
                readonly property var pack: sticker
                objectName: "sticker-discovery-" + pack.id
                width: list.width
                height: 152
                Rectangle {
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    radius: 16
                    color: rowHover.hovered ? Theme.withAlpha(Theme.text, Theme.hoverOpacity) : "transparent"
                }
                ColumnLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 20
                    anchors.rightMargin: 20
                    anchors.topMargin: 12
                    spacing: 6
                    RowLayout {
                        Layout.fillWidth: true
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
                        FilledButton {
                            objectName: "sticker-discovery-add-" + row.pack.id
                            implicitHeight: 36
                            leftPadding: 18
                            rightPadding: 18
                            text: discovery.adding.indexOf(row.pack.id) >= 0 ? "添加中" : discovery.buttonText(row.pack)
                            tone: Theme.brandContainer
                            contentTone: Theme.brand
                            enabled: text === "添加"
                            onClicked: discovery.install(row.pack.id)
                        }
                    }
                    Row {
                        Layout.preferredHeight: 88
                        spacing: 4
                        Repeater {
                            model: discovery.previewsOf(row.pack)
                            delegate: StickerCover {
                                required property var modelData
                                coverSize: 78
                                repository: page.repository
                                sticker: modelData
                            }
                        }
                    }
                }
                Rectangle {
                    anchors.bottom: parent.bottom
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: 20
                    anchors.rightMargin: 20
                    height: 1
                    visible: row.index < list.count - 1
                    color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
                }
                HoverHandler { id: rowHover }
                TapHandler { onTapped: page.openPack(row.pack.id) }
            }
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.fillHeight: true
            visible: !discovery.loading && discovery.packs.count === 0
            verticalAlignment: Text.AlignVCenter
            text: "暂时没有可添加的官方贴纸"
            font: Theme.bodyMedium.font
            color: Theme.secondaryText
        }
    }
}
