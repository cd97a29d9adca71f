import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "添加好友": the directory is asked as the user types; a user found opens
// the direct chat with them, a group its chat.
Popup {
    id: dialog
    property ChatListPanelState panel

    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(480, (Overlay.overlay ? Overlay.overlay.width : 520) - 40)
    height: Math.min(560, (Overlay.overlay ? Overlay.overlay.height : 600) - 40)
    padding: 20
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    Overlay.modal: DialogScrim {}
    background: DialogSurface {}

    property NewChatDialogState dialogState: null
    Component {
        id: stateComponent
        NewChatDialogState {
            panel: dialog.panel
            onDone: dialog.close()
        }
    }
    onAboutToShow: {
        dialogState = stateComponent.createObject(dialog)
        field.text = ""
        field.forceActiveFocus()
    }
    onClosed: {
        if (dialogState) {
            dialogState.close()
            dialogState.destroy()
            dialogState = null
        }
    }

    contentItem: ColumnLayout {
        spacing: 14
        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: "添加好友"
                font: Theme.titleLarge.font
                color: Theme.text
            }
            IconButton {
                objectName: "new-chat-close"
                iconName: "close"
                tooltip: "关闭"
                onClicked: dialog.close()
            }
        }
        FilledTextField {
            id: field
            objectName: "new-chat-search"
            Layout.fillWidth: true
            label: "搜索用户名、显示名称或群组"
            leadingIcon: "search"
            onTextEdited: if (dialog.dialogState) dialog.dialogState.setQuery(text)
            onAccepted: if (dialog.dialogState) dialog.dialogState.submit()
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            readonly property var st: dialog.dialogState

            BusySpinner {
                anchors.centerIn: parent
                implicitWidth: 28
                implicitHeight: 28
                visible: parent.st !== null && parent.st.searching
            }
            ColumnLayout {
                anchors.centerIn: parent
                width: parent.width
                visible: parent.st !== null && parent.st.error.length > 0
                spacing: 10
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: parent.parent.st ? parent.parent.st.error : ""
                    wrapMode: Text.Wrap
                    font: Theme.labelMedium.font
                    color: Theme.error
                }
                TextButton {
                    Layout.alignment: Qt.AlignHCenter
                    text: "重试"
                    onClicked: dialog.dialogState.submit()
                }
            }
            Text {
                anchors.centerIn: parent
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                visible: text.length > 0
                text: parent.st ? parent.st.hint : ""
                font: Theme.labelMedium.font
                color: Theme.secondaryText
            }
            ListView {
                objectName: "new-chat-results"
                anchors.fill: parent
                clip: true
                spacing: 2
                visible: parent.st !== null && parent.st.searched && count > 0
                model: parent.st ? parent.st.users.concat(parent.st.groups) : []
                delegate: ListRow {
                    required property var modelData
                    required property int index
                    readonly property bool isUser: index < dialog.dialogState.users.length
                    objectName: (isUser ? "new-chat-user-" : "new-chat-group-") + modelData.id
                    width: ListView.view.width
                    title: modelData.name
                    subtitle: modelData.subtitle
                    leading: Component {
                        Avatar { size: 40; initial: modelData.initial }
                    }
                    trailing: Component {
                        Icon { name: "chevron_right"; size: 20; color: Theme.secondaryText }
                    }
                    onClicked: isUser ? dialog.dialogState.openUser(modelData.id)
                                      : dialog.dialogState.openGroup(modelData.id)
                }
            }
        }
        TextButton {
            Layout.alignment: Qt.AlignRight
            text: "取消"
            tone: Theme.secondaryText
            onClicked: dialog.close()
        }
    }
}
