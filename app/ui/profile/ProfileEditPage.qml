import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Dialogs
import Corvena.Ui

// The own profile's editor: background and avatar, name, handle, bio, and
// the cancel and save buttons. Every rule is ProfileEditorState's.
Rectangle {
    id: page
    objectName: "profile-edit-page"
    required property ProfileEditorState controller
    readonly property bool canLeave: !controller.busy
    color: Theme.background

    property bool pickingAvatar: true
    FileDialog {
        id: picker
        title: page.pickingAvatar ? "更换头像" : "更换背景"
        nameFilters: ["图片 (*.png *.jpg *.jpeg)"]
        currentFolder: DialogFolders.pictures
        onAccepted: page.controller.pickFile(selectedFile, page.pickingAvatar)
    }
    function pick(avatar) {
        page.pickingAvatar = avatar
        picker.open()
    }

    ConfirmDialog {
        id: handleDialog
        objectName: "profile-handle-dialog"
        title: "修改用户名？"
        text: "修改后旧的分享链接会失效，且 30 天内不能再修改。"
        actionText: "确认修改"
        onAccepted: page.controller.answerConfirm(true)
        onClosed: Qt.callLater(() => page.controller.answerConfirm(false))
    }
    Connections {
        target: page.controller
        function onChanged() {
            if (page.controller.confirmOpen && !handleDialog.opened)
                handleDialog.open()
        }
    }

    PageHeader {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 4
        title: "编辑个人资料"
        backEnabled: page.canLeave
        onBack: page.controller.cancel()
    }
    LinearProgress {
        anchors.top: header.bottom
        width: parent.width
        height: 2
        visible: page.controller.busy
    }

    Flickable {
        id: form
        anchors.top: header.bottom
        anchors.topMargin: 2
        anchors.bottom: bar.top
        width: parent.width
        contentHeight: column.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            anchors.horizontalCenter: parent.horizontalCenter
            y: 16
            width: Math.min(form.width - 40, 620)
            spacing: 16

            // The hero: the background banner and the avatar over its corner.
            Item {
                Layout.fillWidth: true
                implicitHeight: 140 + 38
                Rectangle {
                    width: parent.width
                    height: 140
                    radius: 18
                    clip: true
                    color: Theme.withAlpha(Theme.brand, 0.12)
                    Icon {
                        anchors.centerIn: parent
                        visible: page.controller.backgroundSource.length === 0
                        name: "landscape"
                        size: 40
                        color: Theme.secondaryText
                    }
                    Image {
                        anchors.fill: parent
                        visible: page.controller.backgroundPicked
                        source: page.controller.backgroundPicked ? page.controller.backgroundSource : ""
                        sourceSize.width: 800
                        fillMode: Image.PreserveAspectCrop
                    }
                    SocialImageView {
                        anchors.fill: parent
                        visible: !page.controller.backgroundPicked && page.controller.backgroundSource.length > 0
                        source: page.controller.backgroundPicked ? "" : page.controller.backgroundSource
                        repository: page.controller.repository
                        edge: 320
                    }
                    Rectangle {
                        anchors.fill: parent
                        gradient: Gradient {
                            GradientStop { position: 0.5; color: "transparent" }
                            GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.35) }
                        }
                    }
                    FilledButton {
                        objectName: "profile-upload-background"
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        anchors.margins: 10
                        implicitHeight: 36
                        text: "更换背景"
                        iconName: "photo_camera"
                        tone: Theme.withAlpha(Theme.surface, 0.9)
                        contentTone: Theme.text
                        enabled: page.controller.canPick
                        onClicked: page.pick(false)
                    }
                }
                Rectangle {
                    x: 18
                    y: 140 - 38
                    width: 76
                    height: 76
                    radius: 38
                    color: Theme.surface
                    // A picture dragged onto the avatar is picked as the new one.
                    DropArea {
                        objectName: "profile-avatar-drop"
                        anchors.fill: parent
                        enabled: page.controller.canPick
                        onEntered: (drag) => { drag.accepted = drag.hasUrls }
                        onDropped: (drop) => {
                            if (drop.urls.length > 0)
                                page.controller.pickFile(drop.urls[0], true)
                            drop.accepted = true
                        }
                    }
                    Image {
                        anchors.centerIn: parent
                        width: 70
                        height: 70
                        visible: page.controller.avatarPicked
                        source: page.controller.avatarPicked ? page.controller.avatarSource : ""
                        sourceSize.width: 140
                        fillMode: Image.PreserveAspectCrop
                        layer.enabled: true
                    }
                    UserAvatar {
                        anchors.centerIn: parent
                        visible: !page.controller.avatarPicked
                        size: 70
                        repository: page.controller.repository
                        name: page.controller.accountName
                        avatarUrl: page.controller.avatarPicked ? "" : page.controller.avatarSource
                    }
                    IconButton {
                        objectName: "profile-upload-avatar"
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        anchors.margins: -6
                        iconName: "photo_camera"
                        tone: Theme.brand
                        tooltip: "更换头像"
                        enabled: page.controller.canPick
                        onClicked: page.pick(true)
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                FilledTextField {
                    objectName: "profile-display-name"
                    Layout.fillWidth: true
                    label: "显示名称"
                    leadingIcon: "person"
                    maximumLength: 80
                    enabled: !page.controller.busy
                    hasError: page.controller.nameError.length > 0
                    text: page.controller.name
                    onTextEdited: page.controller.name = text
                }
                Text {
                    visible: page.controller.nameError.length > 0
                    text: page.controller.nameError
                    font: Theme.bodySmall.font
                    color: Theme.error
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                FilledTextField {
                    id: handleField
                    objectName: "profile-handle"
                    Layout.fillWidth: true
                    label: "用户名"
                    leadingIcon: "alternate_email"
                    inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    enabled: !page.controller.busy && !page.controller.handleLocked
                    hasError: page.controller.taken || page.controller.handleError.length > 0
                    text: page.controller.handle
                    onTextEdited: page.controller.handle = text
                    onActiveFocusChanged: if (!activeFocus) page.controller.handleFocusLost()
                    BusySpinner {
                        anchors.right: parent.right
                        anchors.rightMargin: 14
                        anchors.verticalCenter: parent.verticalCenter
                        visible: page.controller.checking
                        width: 18
                        height: 18
                        thickness: 2
                    }
                    Icon {
                        anchors.right: parent.right
                        anchors.rightMargin: 14
                        anchors.verticalCenter: parent.verticalCenter
                        visible: !page.controller.checking && page.controller.taken
                        name: "close"
                        size: 18
                        color: Theme.error
                    }
                }
                Text {
                    objectName: "profile-handle-support"
                    Layout.fillWidth: true
                    text: page.controller.handleError.length > 0 ? page.controller.handleError
                                                                 : page.controller.handleSupport
                    wrapMode: Text.Wrap
                    font: Theme.bodySmall.font
                    color: page.controller.taken || page.controller.handleError.length > 0 ? Theme.error
                                                                                          : Theme.secondaryText
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    text: "个性签名"
                    font: Theme.labelMedium.font
                    color: Theme.secondaryText
                }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 104
                    radius: 16
                    color: Theme.withAlpha(Theme.inputFill, Theme.inputFillOpacity)
                    border.width: bioArea.activeFocus ? 1.5 : 1
                    border.color: bioArea.activeFocus ? Theme.brand : Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
                    TextArea {
                        id: bioArea
                        objectName: "profile-bio"
                        anchors.fill: parent
                        anchors.margins: 4
                        wrapMode: TextEdit.Wrap
                        enabled: !page.controller.busy
                        font: Theme.bodyLarge.font
                        color: Theme.text
                        background: null
                        text: page.controller.bio
                        onTextChanged: if (text !== page.controller.bio) page.controller.bio = text
                        Connections {
                            target: page.controller
                            function onChanged() {
                                if (bioArea.text !== page.controller.bio)
                                    bioArea.text = page.controller.bio
                            }
                        }
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        Layout.fillWidth: true
                        text: page.controller.bioError.length > 0 ? page.controller.bioError : "最多 200 字，最多 3 次换行"
                        font: Theme.bodySmall.font
                        color: page.controller.bioError.length > 0 ? Theme.error : Theme.secondaryText
                    }
                    Text {
                        objectName: "profile-bio-counter"
                        text: page.controller.bioCounter
                        font: Theme.bodySmall.font
                        color: page.controller.bioCounterOver ? Theme.error : Theme.secondaryText
                    }
                }
            }

            Rectangle {
                visible: page.controller.error.length > 0
                Layout.fillWidth: true
                implicitHeight: errorRow.implicitHeight + 20
                radius: 12
                color: Theme.withAlpha(Theme.error, 0.10)
                RowLayout {
                    id: errorRow
                    anchors.fill: parent
                    anchors.margins: 10
                    spacing: 8
                    Icon { name: "error_outline"; size: 18; color: Theme.error }
                    Text {
                        objectName: "profile-error"
                        Layout.fillWidth: true
                        text: page.controller.error
                        wrapMode: Text.Wrap
                        font: Theme.bodyMedium.font
                        color: Theme.error
                    }
                }
            }
        }
    }

    Rectangle {
        id: bar
        anchors.bottom: parent.bottom
        width: parent.width
        height: 72
        color: Theme.surface
        Rectangle {
            width: parent.width
            height: 1
            color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
        }
        RowLayout {
            anchors.centerIn: parent
            width: Math.min(parent.width - 40, 620)
            spacing: 12
            FilledButton {
                objectName: "profile-cancel"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: "取消"
                tone: Theme.inputFill
                contentTone: Theme.text
                enabled: !page.controller.busy
                onClicked: page.controller.cancel()
            }
            FilledButton {
                objectName: "profile-save"
                Layout.fillWidth: true
                Layout.preferredWidth: 2
                text: page.controller.saveLabel
                enabled: !page.controller.busy
                onClicked: {
                    handleField.focus = false
                    page.controller.save()
                }
            }
        }
    }
}
