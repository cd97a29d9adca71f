import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvena.Ui

// The in-chat search's list mode: its own field and every match as a card
// with the sender, the time and the text around the match; older matches
// load as the list nears its end. A picked card goes back to the page.
Popup {
    id: sheet
    objectName: "message-search-sheet"
    required property ChatPageController controller
    property ChatMessageSearch search: null
    signal picked(string messageId)

    parent: Overlay.overlay
    modal: true
    focus: true
    anchors.centerIn: parent
    width: Math.min(520, (parent ? parent.width : 520) - 48)
    height: (parent ? parent.height : 600) * 0.86
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    Overlay.modal: DialogScrim {}
    background: DialogSurface {}
    onAboutToShow: {
        search = controller.openResultsSearch()
        field.text = search ? search.query : ""
        field.forceActiveFocus()
    }

    contentItem: ColumnLayout {
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 64
            Layout.leftMargin: 16
            Layout.rightMargin: 8
            spacing: 8
            T.TextField {
                id: field
                objectName: "message-search-sheet-field"
                Layout.fillWidth: true
                implicitHeight: 40
                leftPadding: 40
                rightPadding: 14
                verticalAlignment: TextInput.AlignVCenter
                font: Theme.bodyMedium.font
                color: Theme.text
                selectByMouse: true
                maximumLength: 100
                onTextEdited: if (sheet.search) sheet.search.change(text)
                onAccepted: if (sheet.search) sheet.search.change(text)
                background: Rectangle {
                    radius: 20
                    color: Theme.withAlpha(Theme.inputFill, Theme.inputFillOpacity)
                    border.width: field.activeFocus ? 1.5 : 1
                    border.color: field.activeFocus ? Theme.brand : Theme.withAlpha(Theme.hairline, 0.5)
                    Icon {
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                        name: "search"
                        size: 20
                        color: Theme.secondaryText
                    }
                    Text {
                        visible: field.length === 0
                        x: field.leftPadding
                        anchors.verticalCenter: parent.verticalCenter
                        text: "搜索聊天记录"
                        font: Theme.bodyMedium.font
                        color: Theme.secondaryText
                    }
                }
            }
            IconButton {
                iconName: "close"
                tooltip: "关闭"
                onClicked: sheet.close()
            }
        }
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 2
            LinearProgress {
                anchors.fill: parent
                visible: sheet.search !== null && sheet.search.loading
            }
        }
        Text {
            Layout.fillWidth: true
            Layout.margins: 16
            visible: sheet.search !== null && sheet.search.error.length > 0
            text: sheet.search ? sheet.search.error : ""
            color: Theme.error
            font: Theme.bodySmall.font
        }
        ListView {
            id: results
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 8
            topMargin: 8
            bottomMargin: 12
            model: sheet.search ? sheet.search.resultRows : []
            boundsBehavior: Flickable.StopAtBounds
            onContentYChanged: {
                const left = Math.max(0, contentHeight + bottomMargin - height - (contentY - originY))
                if (left < 240 && sheet.search && sheet.search.hasMore && !sheet.search.loading)
                    sheet.search.loadMore()
            }
            delegate: Rectangle {
                required property var modelData
                x: 16
                width: results.width - 32
                height: card.implicitHeight + 20
                radius: 14
                color: cardHover.hovered ? Theme.withAlpha(Theme.brand, Theme.dark ? 0.12 : 0.06)
                                         : Theme.withAlpha(Theme.text, Theme.dark ? 0.05 : 0.03)
                HoverHandler { id: cardHover }
                TapHandler {
                    onTapped: {
                        sheet.picked(modelData.id)
                        sheet.close()
                    }
                }
                ColumnLayout {
                    id: card
                    x: 14
                    y: 10
                    width: parent.width - 28
                    spacing: 4
                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            Layout.fillWidth: true
                            text: modelData.sender
                            font: Theme.labelMedium.font
                            color: Theme.brand
                            elide: Text.ElideRight
                        }
                        Text {
                            text: modelData.time
                            font: Theme.labelSmall.font
                            color: Theme.secondaryText
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        text: modelData.snippet
                        font: Theme.bodyMedium.font
                        color: Theme.text
                        wrapMode: Text.Wrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                    }
                }
            }
            footer: Item {
                width: results.width
                height: sheet.search && sheet.search.hasMore ? 48 : 0
                TextButton {
                    anchors.centerIn: parent
                    visible: parent.height > 0
                    text: "加载更多结果"
                    onClicked: sheet.search.loadMore()
                }
            }
            EmptyState {
                anchors.centerIn: parent
                visible: sheet.search !== null && !sheet.search.loading && sheet.search.count === 0
                icon: "search"
                title: sheet.search && sheet.search.query.length > 0 ? "未找到消息" : "输入关键词"
            }
        }
    }
}
