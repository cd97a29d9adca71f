import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// A sheet of messages of the chat (the pins, the search's matches): each
// row locates its message; with `canRemove` a row can be taken off and all
// of them at once.
Popup {
    id: sheet
    property string title
    // [{id, label or text, sender, time}]
    property var rows: []
    property string currentId
    property bool canRemove: false
    property string removeText
    signal picked(string id)
    signal removeOne(string id)
    signal removeAll()

    parent: Overlay.overlay
    modal: true
    focus: true
    anchors.centerIn: parent
    width: Math.min(460, (parent ? parent.width : 460) - 48)
    height: Math.min(560, (parent ? parent.height : 560) - 96)
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    Overlay.modal: DialogScrim {}
    background: DialogSurface {}

    contentItem: ColumnLayout {
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            Layout.leftMargin: 20
            Layout.rightMargin: 8
            Text {
                Layout.fillWidth: true
                text: sheet.title + (sheet.rows.length > 0 ? "  " + sheet.rows.length : "")
                font: Theme.titleMedium.font
                color: Theme.text
            }
            TextButton {
                visible: sheet.canRemove && sheet.rows.length > 0
                text: sheet.removeText
                tone: Theme.error
                onClicked: {
                    sheet.removeAll()
                    sheet.close()
                }
            }
            IconButton {
                iconName: "close"
                tooltip: "关闭"
                onClicked: sheet.close()
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
        }
        ListView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: sheet.rows
            boundsBehavior: Flickable.StopAtBounds
            delegate: Rectangle {
                required property var modelData
                width: ListView.view.width
                height: 64
                color: modelData.id === sheet.currentId ? Theme.withAlpha(Theme.brand, Theme.dark ? 0.14 : 0.07)
                     : rowHover.hovered ? Theme.withAlpha(Theme.text, Theme.hoverOpacity) : "transparent"
                HoverHandler { id: rowHover }
                TapHandler {
                    onTapped: {
                        sheet.picked(modelData.id)
                        sheet.close()
                    }
                }
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 20
                    anchors.rightMargin: 8
                    spacing: 8
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            Layout.fillWidth: true
                            visible: text.length > 0
                            text: [modelData.sender || "", modelData.time || ""].filter(t => t.length > 0).join(" · ")
                            font: Theme.labelSmall.font
                            color: Theme.secondaryText
                            elide: Text.ElideRight
                        }
                        Text {
                            Layout.fillWidth: true
                            text: modelData.label || modelData.text || ""
                            font: Theme.bodyMedium.font
                            color: Theme.text
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                    }
                    IconButton {
                        visible: sheet.canRemove
                        implicitWidth: 34
                        implicitHeight: 34
                        iconName: "close"
                        tooltip: "取消置顶"
                        onClicked: sheet.removeOne(modelData.id)
                    }
                }
            }
            EmptyState {
                anchors.centerIn: parent
                visible: sheet.rows.length === 0
                title: "没有消息"
            }
        }
    }
}
