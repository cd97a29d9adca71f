import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Dialogs
import Corvena.Ui

// The form that makes a new group: avatar, name, description, visibility.
Rectangle {
    id: page
    objectName: "group-create-page"
    required property CreateGroupState controller
    color: Theme.background

    FileDialog {
        id: picker
        title: "选择群组头像"
        nameFilters: ["图片 (*.png *.jpg *.jpeg)"]
        onAccepted: page.controller.pickFile(selectedFile)
    }

    PageHeader {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 4
        title: "创建群组"
        backEnabled: !page.controller.creating
        scrolled: flick.contentY > 1
        onBack: page.controller.close()
    }
    TextButton {
        objectName: "group-create-action"
        anchors.right: header.right
        anchors.rightMargin: 16
        anchors.verticalCenter: header.verticalCenter
        enabled: !page.controller.creating
        text: "创建"
        onClicked: { page.forceActiveFocus(); page.controller.create() }
    }

    Flickable {
        id: flick
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: body.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: body
            x: (flick.width - width) / 2
            y: 12
            width: Math.min(flick.width - 32, 560)
            spacing: 14

            Item {
                objectName: "group-create-avatar"
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 88
                implicitHeight: 88
                Accessible.role: Accessible.Button
                Accessible.name: "选择群组头像"
                Avatar {
                    anchors.fill: parent
                    size: 88
                    visible: page.controller.avatarPicked
                    hasImage: page.controller.avatarPicked
                    image: page.controller.avatarImage
                }
                Rectangle {
                    anchors.fill: parent
                    radius: width / 2
                    visible: !page.controller.avatarPicked
                    color: Theme.brandContainer
                    Icon {
                        anchors.centerIn: parent
                        name: "groups"
                        size: 40
                        color: Theme.brand
                    }
                }
                Rectangle {
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    width: 28
                    height: 28
                    radius: 14
                    color: Theme.brand
                    border.width: 2
                    border.color: Theme.background
                    Icon {
                        anchors.centerIn: parent
                        name: "photo_camera"
                        size: 15
                        color: Theme.onBrand
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: !page.controller.creating
                    cursorShape: Qt.PointingHandCursor
                    onClicked: picker.open()
                }
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: -6
                text: page.controller.avatarPicked ? "点击更换头像" : "添加群组头像（可选）"
                font: Theme.bodySmall.font
                color: Theme.secondaryText
            }

            GroupSettingsSection {
                Layout.fillWidth: true
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.margins: 12
                    spacing: 10
                    FilledTextField {
                        objectName: "group-create-name"
                        Layout.fillWidth: true
                        label: "群组名称"
                        placeholderText: "例如：产品共创小组"
                        leadingIcon: "sell"
                        maximumLength: 80
                        enabled: !page.controller.creating
                        hasError: page.controller.nameError.length > 0
                        text: page.controller.name
                        onTextEdited: page.controller.name = text
                        onAccepted: descriptionField.forceActiveFocus()
                    }
                    Text {
                        objectName: "group-create-name-error"
                        visible: page.controller.nameError.length > 0
                        text: page.controller.nameError
                        font: Theme.bodySmall.font
                        color: Theme.error
                    }
                    FilledTextField {
                        id: descriptionField
                        objectName: "group-create-description"
                        Layout.fillWidth: true
                        label: "群组简介（选填）"
                        placeholderText: "告诉大家这里聊什么"
                        maximumLength: 100
                        enabled: !page.controller.creating
                        text: page.controller.description
                        onTextEdited: page.controller.description = text
                    }
                }
            }

            GroupSettingsSection {
                Layout.fillWidth: true
                GroupSettingsRow {
                    id: visibilityRow
                    objectName: "group-create-visibility"
                    Layout.fillWidth: true
                    iconName: "visibility"
                    label: "可见范围"
                    value: page.controller.visibility === "private" ? "私密群组" : "公开群组"
                    actionable: !page.controller.creating
                    onClicked: visibilityMenu.popup(visibilityRow, visibilityRow.width - visibilityMenu.width,
                                                    visibilityRow.height)
                }
            }

            Text {
                objectName: "group-create-error"
                Layout.fillWidth: true
                visible: text.length > 0
                text: page.controller.error
                wrapMode: Text.Wrap
                font: Theme.bodyMedium.font
                color: Theme.error
            }

            FilledButton {
                objectName: "group-create-submit"
                Layout.fillWidth: true
                implicitHeight: 50
                iconName: page.controller.creating ? "" : "group_add"
                loading: page.controller.creating
                text: page.controller.creating ? "创建中…" : "创建群组"
                enabled: !page.controller.creating
                onClicked: { page.forceActiveFocus(); page.controller.create() }
            }
            Text {
                Layout.fillWidth: true
                text: "创建后会分配随机英文用户名，可在群资料中修改；每次修改至少间隔一年。"
                wrapMode: Text.Wrap
                font: Theme.bodySmall.font
                color: Theme.secondaryText
            }
        }
    }

    PopupMenu {
        id: visibilityMenu
        PopupMenuItem {
            objectName: "group-create-public"
            text: (page.controller.visibility === "public" ? "✓ " : "") + "公开群组"
            onTriggered: page.controller.visibility = "public"
        }
        PopupMenuItem {
            objectName: "group-create-private"
            text: (page.controller.visibility === "private" ? "✓ " : "") + "私密群组"
            onTriggered: page.controller.visibility = "private"
        }
    }
}
