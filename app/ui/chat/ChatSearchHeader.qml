import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvena.Ui

// The in-chat search's field in place of the chat header: every edit asks
// the search again (it waits for a pause), Enter asks at once.
Rectangle {
    id: header
    objectName: "chat-search-header"
    required property ChatMessageSearch search
    signal cancel()
    implicitHeight: 58
    color: Theme.surface
    function focusField() { field.forceActiveFocus() }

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
        spacing: 8
        T.TextField {
            id: field
            objectName: "chat-context-search"
            Layout.fillWidth: true
            implicitHeight: 40
            leftPadding: 40
            rightPadding: header.search && header.search.query.length > 0 ? 40 : 14
            verticalAlignment: TextInput.AlignVCenter
            font: Theme.bodyMedium.font
            color: Theme.text
            selectionColor: Theme.withAlpha(Theme.brand, 0.3)
            selectedTextColor: Theme.text
            selectByMouse: true
            maximumLength: 100
            focus: true
            onTextEdited: header.search.change(text)
            onAccepted: header.search.change(text, true)
            Keys.onEscapePressed: (event) => { event.accepted = true; header.cancel() }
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
            IconButton {
                visible: field.length > 0
                anchors.right: parent.right
                anchors.rightMargin: 2
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: 34
                implicitHeight: 34
                iconName: "close"
                tooltip: "清空"
                onClicked: {
                    field.clear()
                    header.search.change("")
                    field.forceActiveFocus()
                }
            }
        }
        TextButton {
            objectName: "chat-search-cancel"
            text: "取消"
            onClicked: header.cancel()
        }
    }
}
