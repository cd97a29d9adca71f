import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "金币流水": every entry of the coin balance as a WalletHistoryRow, paged by cursor, with
// the footer of the paging and, for boost entries, the sheet of their order.
Rectangle {
    id: page
    required property CoinLedgerState controller
    objectName: "coin-ledger-page"
    color: Theme.background

    PageHeader {
        id: appBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "金币流水"
        scrolled: list.contentY > list.originY
        onBack: page.controller.leave()
    }

    ListView {
        id: list
        objectName: "coin-ledger-list"
        anchors.top: appBar.bottom
        anchors.topMargin: 8
        anchors.bottom: parent.bottom
        width: Math.min(parent.width - 36, 640)
        anchors.horizontalCenter: parent.horizontalCenter
        clip: true
        boundsBehavior: Flickable.DragOverBounds
        ScrollBar.vertical: ScrollBar {}
        onDragEnded: if (contentY < originY - 64) page.controller.refresh()
        model: page.controller.rows

        delegate: Item {
            id: entryRow
            required property int index
            required property var entry
            required property bool boost
            objectName: "coin-ledger-row:" + index
            width: list.width
            implicitHeight: historyRow.implicitHeight + 1
            Rectangle {
                anchors.fill: parent
                radius: 12
                color: Theme.withAlpha(Theme.text, hover.hovered && entryRow.boost ? 0.04 : 0)
            }
            WalletHistoryRow {
                id: historyRow
                x: 4
                width: parent.width - 8
                entry: entryRow.entry
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Theme.withAlpha(Theme.outlineVariant, 0.6)
            }
            HoverHandler {
                id: hover
                enabled: entryRow.boost
                cursorShape: Qt.PointingHandCursor
            }
            TapHandler {
                enabled: entryRow.boost
                onTapped: page.controller.openBoost(entryRow.index)
            }
        }

        footer: Item {
            width: list.width
            implicitHeight: footerBox.implicitHeight + 32 + 32
            Item {
                id: footerBox
                y: 16
                width: parent.width
                implicitHeight: Math.max(spinner.visible ? spinner.implicitHeight : 0,
                                         retry.visible ? retry.implicitHeight : 0,
                                         done.visible ? done.implicitHeight : 0,
                                         more.visible ? more.implicitHeight : 0)
                BusySpinner {
                    id: spinner
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: page.controller.loading
                }
                TextButton {
                    id: retry
                    objectName: "coin-ledger-retry"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: !page.controller.loading && page.controller.errorText !== ""
                    text: notice.showing ? page.controller.errorText : "重试"
                    tone: notice.showing ? Theme.error : Theme.brand
                    onClicked: page.controller.retry()
                    TransientNotice {
                        id: notice
                        visible: false
                        message: page.controller.errorText
                    }
                }
                Text {
                    id: done
                    objectName: "coin-ledger-end"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: !page.controller.loading && page.controller.errorText === ""
                             && !page.controller.hasMore
                    text: page.controller.endText
                    font: Theme.bodySmall.font
                    color: Theme.secondaryText
                }
                TextButton {
                    id: more
                    objectName: "coin-ledger-more"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: !page.controller.loading && page.controller.errorText === ""
                             && page.controller.hasMore
                    text: "加载更多"
                    onClicked: page.controller.loadMore()
                }
            }
        }
    }

    // The boost order behind a tapped entry.
    BottomSheet {
        id: sheet
        objectName: "coin-ledger-order-sheet"
        visible: Object.keys(page.controller.sheet).length > 0
        topPadding: 8
        leftPadding: 24
        rightPadding: 24
        bottomPadding: 28
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: if (Object.keys(page.controller.sheet).length > 0) page.controller.closeSheet(false)
        columnSpacing: 8
        Text {
            text: page.controller.sheet.title || ""
            font: Theme.titleLarge.font
            color: Theme.text
        }
        RowLayout {
            spacing: 8
            Icon {
                name: "toll"
                size: 24
                color: Theme.brand
            }
            Text {
                objectName: "coin-ledger-order-coins"
                text: page.controller.sheet.coins || ""
                font: Theme.headlineSmall.font
                color: Theme.text
            }
        }
        Repeater {
            model: page.controller.sheet.lines || []
            RowLayout {
                required property var modelData
                Layout.fillWidth: true
                Layout.topMargin: 4
                Layout.bottomMargin: 4
                Text {
                    Layout.fillWidth: true
                    text: modelData.label
                    font: Theme.bodyMedium.font
                    color: Theme.secondaryText
                }
                Text {
                    horizontalAlignment: Text.AlignRight
                    text: modelData.value
                    font: Theme.bodyMedium.font
                    color: Theme.text
                }
            }
        }
        TextEdit {
            Layout.fillWidth: true
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            text: page.controller.sheet.order || ""
            font.family: Theme.bodySmall.font.family
            font.pixelSize: 12
            color: Theme.secondaryText
            selectionColor: Theme.withAlpha(Theme.brand, 0.3)
        }
        FilledButton {
            objectName: "coin-ledger-view-post"
            Layout.fillWidth: true
            Layout.topMargin: 8
            implicitHeight: 48
            iconName: "open_in_new"
            text: "查看对应动态"
            onClicked: page.controller.closeSheet(true)
        }
    }
}
