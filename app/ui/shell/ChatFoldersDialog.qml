import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "聊天文件夹": the device's folders with their chat counts, and the editor
// of one folder (its name and the chats in it, in the order they were
// checked). Folders only group chats here; deleting one deletes nothing else.
Popup {
    id: dialog
    required property AppShellState shell
    // The folder being edited: null for the list, {} for a new one.
    property var editing: null
    property var picked: []

    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(480, (Overlay.overlay ? Overlay.overlay.width : 520) - 40)
    height: Math.min(600, (Overlay.overlay ? Overlay.overlay.height : 640) - 40)
    padding: 20
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    Overlay.modal: DialogScrim {}
    background: DialogSurface {}
    onAboutToShow: {
        editing = null
        folders.reload()
    }

    ChatFoldersState {
        id: folders
        shell: dialog.shell
        onMessage: (text) => notice.text = text
    }

    function edit(folder) {
        picked = folder.chatIds ? folder.chatIds.slice() : []
        editing = folder
        nameField.text = folder.name ? folder.name : ""
        nameField.forceActiveFocus()
    }
    function toggle(chatId, on) {
        const next = picked.filter(id => id !== chatId)
        if (on)
            next.push(chatId)
        picked = next
    }

    contentItem: ColumnLayout {
        spacing: 12
        RowLayout {
            Layout.fillWidth: true
            IconButton {
                visible: dialog.editing !== null
                iconName: "arrow_back"
                tooltip: "返回"
                onClicked: dialog.editing = null
            }
            Text {
                Layout.fillWidth: true
                text: dialog.editing === null ? "聊天文件夹"
                      : dialog.editing.id ? "编辑聊天文件夹" : "新建聊天文件夹"
                font: Theme.titleLarge.font
                color: Theme.text
            }
            IconButton {
                objectName: "folders-new"
                visible: dialog.editing === null
                iconName: "create_new_folder"
                tooltip: "新建文件夹"
                onClicked: dialog.edit({})
            }
            IconButton {
                iconName: "close"
                tooltip: "关闭"
                onClicked: dialog.close()
            }
        }

        // The list of folders.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: dialog.editing === null
            EmptyState {
                anchors.fill: parent
                visible: folders.folders.length === 0
                icon: "folder_open"
                title: "还没有自建文件夹"
                text: "把常聊的聊天分组，聊天列表顶部会显示文件夹"
                actionText: "新建文件夹"
                onAction: dialog.edit({})
            }
            ListView {
                anchors.fill: parent
                visible: folders.folders.length > 0
                clip: true
                spacing: 8
                model: folders.folders
                delegate: ListRow {
                    required property var modelData
                    objectName: "folder-row:" + modelData.id
                    width: ListView.view.width
                    title: modelData.name
                    subtitle: modelData.count + " 个聊天"
                    onClicked: dialog.edit(modelData)
                    leading: Component {
                        Icon { name: "folder"; size: 24; color: Theme.brand }
                    }
                    trailing: Component {
                        Row {
                            IconButton {
                                iconName: "edit"
                                tooltip: "编辑"
                                onClicked: dialog.edit(modelData)
                            }
                            IconButton {
                                iconName: "delete_outline"
                                tooltip: "删除"
                                onClicked: confirm.ask(modelData)
                            }
                        }
                    }
                }
            }
        }

        // The editor.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: dialog.editing !== null
            spacing: 10
            FilledTextField {
                id: nameField
                objectName: "folder-name"
                Layout.fillWidth: true
                label: "文件夹名称"
                placeholderText: activeFocus ? "例如：工作、家人、常聊" : ""
                onTextEdited: {
                    const limited = folders.limitedName(text)
                    if (limited.length < text.trim().length)
                        text = limited
                }
            }
            Text {
                text: "选择聊天（" + dialog.picked.length + "）"
                font: Theme.titleSmall.font
                color: Theme.secondaryText
            }
            Text {
                visible: folders.chats.length === 0
                text: "还没有聊天可以加入文件夹"
                font: Theme.bodyMedium.font
                color: Theme.secondaryText
            }
            ListView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: folders.chats
                delegate: CheckRow {
                    required property var modelData
                    objectName: "folder-pick:" + modelData.id
                    width: ListView.view.width
                    text: modelData.title + "  ·  " + modelData.subtitle
                    checked: dialog.picked.indexOf(modelData.id) >= 0
                    onToggled: dialog.toggle(modelData.id, checked)
                }
            }
            RowLayout {
                Layout.fillWidth: true
                TextButton {
                    visible: dialog.editing !== null && dialog.editing.id !== undefined
                    text: "删除文件夹"
                    tone: Theme.error
                    onClicked: confirm.ask(dialog.editing)
                }
                Item { Layout.fillWidth: true }
                TextButton {
                    text: "取消"
                    tone: Theme.secondaryText
                    onClicked: dialog.editing = null
                }
                FilledButton {
                    objectName: "folder-save"
                    implicitHeight: 40
                    text: "保存"
                    onClicked: {
                        folders.saveFolder(dialog.editing.id ? dialog.editing.id : "", nameField.text, dialog.picked)
                        dialog.editing = null
                    }
                }
            }
        }

        Text {
            id: notice
            Layout.fillWidth: true
            visible: text.length > 0
            font: Theme.labelMedium.font
            color: text.indexOf("失败") >= 0 ? Theme.error : Theme.secondaryText
            Timer {
                running: notice.text.length > 0
                interval: 4000
                onTriggered: notice.text = ""
            }
        }
    }

    ConfirmDialog {
        id: confirm
        property var folder: null
        function ask(target) {
            folder = target
            title = "删除「" + target.name + "」？"
            open()
        }
        text: "只删除这个本地文件夹，不会删除聊天或消息。"
        actionText: "删除"
        actionTone: Theme.danger
        onAccepted: {
            folders.deleteFolder(folder.id)
            dialog.editing = null
        }
    }
}
