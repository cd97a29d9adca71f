import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Corvena.Ui

// "发布动态": the body with its counter, who may see and who may reply,
// mention suggestions and the publish button. Every rule is
// PostComposerState's; this page lays it out and asks its dialogs.
Rectangle {
    id: root
    objectName: "post-composer-page"
    required property PostComposerState controller
    readonly property PostComposerState page: controller
    color: Theme.background

    Keys.onEscapePressed: (event) => {
        event.accepted = true
        root.page.leave()
    }

    Connections {
        target: root.page
        function onBodyReplaced(text, caret) {
            if (body.text !== text)
                body.text = text
            body.cursorPosition = Math.min(caret, body.length)
            body.forceActiveFocus()
        }
        function onLeaveConfirmRequested() { leaveDialog.open() }
        function onFilePickerRequested() { root.pickFrom(DialogFolders.documents) }
        function onEditSheetRequested(kind) {
            editSheet.kind = kind
            editSheet.open()
        }
        // The editors take the whole page while they are open.
        function onEditorsChanged() {
            if (root.page.imageEditor)
                editorLoader.setSource(Qt.resolvedUrl("../media/ImageEditorPage.qml"), { editor: root.page.imageEditor })
            else if (root.page.videoEditor)
                editorLoader.setSource(Qt.resolvedUrl("../media/VideoEditorPage.qml"), { editor: root.page.videoEditor })
            else
                editorLoader.source = ""
        }
        function onNoticeRequested(text) { editNotice.message = text }
    }

    RowLayout {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 12
        spacing: 8
        TextButton {
            objectName: "post-composer-cancel"
            text: "取消"
            tone: Theme.secondaryText
            enabled: !root.page.busy
            onClicked: root.page.leave()
        }
        Item { Layout.fillWidth: true }
        FilledButton {
            objectName: "post-composer-publish"
            implicitWidth: Math.max(72, implicitContentWidth + 36)
            implicitHeight: 38
            text: root.page.busy ? "发布中" : "发布"
            enabled: root.page.canPublish
            onClicked: root.page.publish()
        }
    }

    Flickable {
        id: scroller
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: bottomBar.top
        contentHeight: column.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(760, scroller.width - 40)
            x: (scroller.width - width) / 2
            y: 8
            spacing: 14

            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                UserAvatar {
                    Layout.alignment: Qt.AlignTop
                    size: 40
                    repository: root.page.repository
                    name: root.page.repository ? root.page.repository.accountName : ""
                }
                TextArea {
                    id: body
                    objectName: "post-composer-body"
                    Layout.fillWidth: true
                    Layout.minimumHeight: 4 * 17 * 1.45
                    placeholderText: "想表达些什么？"
                    placeholderTextColor: Theme.secondaryText
                    wrapMode: TextEdit.Wrap
                    font.family: Theme.bodyLarge.font.family
                    font.pixelSize: 17
                    color: Theme.text
                    selectByMouse: true
                    enabled: !root.page.restoring && !root.page.progressMode
                    background: null
                    Component.onCompleted: {
                        text = root.page.body
                        forceActiveFocus()
                    }
                    onTextChanged: {
                        if (text !== root.page.body)
                            root.page.changeBody(text, cursorPosition)
                    }
                }
            }

            // The media strip, then its hint.
            ListView {
                id: strip
                objectName: "post-media-strip"
                Layout.fillWidth: true
                Layout.preferredHeight: 160
                visible: root.page.mediaCount > 0
                orientation: ListView.Horizontal
                spacing: 10
                clip: true
                interactive: dragFrom < 0
                model: root.page.mediaCards
                footer: Item {
                    width: visible ? 130 : 0
                    height: 160
                    visible: root.page.mediaCount < 9 && !root.page.hasVideo
                    Rectangle {
                        objectName: "post-media-add"
                        x: 10
                        width: 120
                        height: 160
                        radius: 16
                        color: Theme.withAlpha(Theme.brand, root.page.canAdd ? 0.08 : 0.03)
                        border.width: 0.75
                        border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
                        Column {
                            anchors.centerIn: parent
                            spacing: 6
                            Icon { anchors.horizontalCenter: parent.horizontalCenter; name: "add_photo_alternate"; size: 28; color: root.page.canAdd ? Theme.brand : Theme.secondaryText }
                            Text { anchors.horizontalCenter: parent.horizontalCenter; text: root.page.mediaCount + "/9"; font: Theme.labelMedium.font; color: Theme.secondaryText }
                        }
                        TapHandler { enabled: root.page.canAdd; onTapped: root.pickFrom(DialogFolders.pictures) }
                    }
                }
                // A long press lifts a card; dropping it moves the draft to the slot under it.
                property int dragFrom: -1
                readonly property real slot: 130
                delegate: Item {
                    id: mediaCard
                    required property var modelData
                    required property int index
                    readonly property bool lifted: strip.dragFrom === index
                    objectName: "post-media-" + index
                    width: 120
                    height: 160
                    z: lifted ? 2 : 0
                    Accessible.name: modelData.label
                    Rectangle {
                        id: face
                        objectName: "post-media-face-" + mediaCard.index
                        Behavior on x { enabled: !mediaCard.lifted; NumberAnimation { duration: Theme.motion(200) } }
                        width: parent.width
                        height: parent.height
                        radius: 16
                        color: Theme.withAlpha(Theme.brand, 0.08)
                        border.width: mediaCard.modelData.selected ? 2 : 0.75
                        border.color: mediaCard.modelData.selected ? Theme.brand : Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
                        scale: mediaCard.lifted ? 1.04 : 1
                        Behavior on scale { NumberAnimation { duration: Theme.motion(200) } }
                        SoftShadow { radius: 16; spread: 8; visible: mediaCard.lifted; strength: 0.28 }
                        Icon {
                            anchors.centerIn: parent
                            visible: !mediaCard.modelData.hasImage
                            name: mediaCard.modelData.video ? "movie" : "image"
                            size: 30
                            color: Theme.brand
                        }
                        FittedImage {
                            anchors.fill: parent
                            anchors.margins: face.border.width
                            visible: mediaCard.modelData.hasImage
                            image: root.page.mediaImage(mediaCard.index)
                            radius: 15
                        }
                        Icon {
                            anchors.centerIn: parent
                            visible: mediaCard.modelData.video && mediaCard.modelData.hasImage
                            name: "play_circle"
                            size: 34
                            color: "#ffffff"
                        }
                        Rectangle {
                            x: 8
                            y: 8
                            width: badgeRow.implicitWidth + 12
                            height: 20
                            radius: 10
                            color: Theme.withAlpha("#000000", 0.55)
                            Row {
                                id: badgeRow
                                anchors.centerIn: parent
                                spacing: 3
                                Icon { visible: mediaCard.modelData.video; anchors.verticalCenter: parent.verticalCenter; name: "videocam"; size: 13; color: "#ffffff" }
                                Text { anchors.verticalCenter: parent.verticalCenter; text: mediaCard.modelData.badge; font: Theme.labelSmall.font; color: "#ffffff" }
                            }
                        }
                        Rectangle {
                            objectName: "post-media-edited-" + mediaCard.index
                            x: 8
                            anchors.bottom: parent.bottom
                            anchors.bottomMargin: 8
                            visible: mediaCard.modelData.edited
                            width: editedRow.implicitWidth + 12
                            height: 20
                            radius: 10
                            color: Theme.withAlpha("#000000", 0.55)
                            Row {
                                id: editedRow
                                anchors.centerIn: parent
                                spacing: 3
                                Icon { anchors.verticalCenter: parent.verticalCenter; name: "auto_fix_high"; size: 13; color: "#ffffff" }
                                Text { anchors.verticalCenter: parent.verticalCenter; text: "已编辑"; font: Theme.labelSmall.font; color: "#ffffff" }
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            pressAndHoldInterval: 400
                            preventStealing: mediaCard.lifted
                            // Where the press began, in the card's slot (which does not move).
                            property real pressX: 0
                            onPressed: (mouse) => { pressX = mapToItem(mediaCard, mouse.x, 0).x }
                            onPositionChanged: (mouse) => {
                                if (mediaCard.lifted)
                                    face.x = mapToItem(mediaCard, mouse.x, 0).x - pressX
                            }
                            onClicked: {
                                root.page.selectMedia(mediaCard.index)
                                preview.open()
                            }
                            onPressAndHold: {
                                if (!root.page.busy && root.page.mediaCount > 1)
                                    strip.dragFrom = mediaCard.index
                            }
                            onReleased: {
                                if (strip.dragFrom !== mediaCard.index)
                                    return
                                const to = Math.max(0, Math.min(root.page.mediaCount - 1, mediaCard.index + Math.round(face.x / strip.slot)))
                                strip.dragFrom = -1
                                face.x = 0
                                root.page.move(mediaCard.index, to)
                            }
                            onCanceled: {
                                strip.dragFrom = -1
                                face.x = 0
                            }
                        }
                        IconButton {
                            objectName: "post-media-remove-" + mediaCard.index
                            anchors.right: parent.right
                            anchors.top: parent.top
                            implicitWidth: 30
                            implicitHeight: 30
                            visible: !root.page.busy && !mediaCard.lifted
                            iconName: "close"
                            tooltip: "移除媒体"
                            onClicked: root.page.remove(mediaCard.index)
                        }
                    }
                }
            }
            Text {
                visible: root.page.mediaCount > 0
                text: root.page.mediaHint
                font: Theme.bodySmall.font
                color: Theme.secondaryText
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Repeater {
                    model: [
                        { key: "post-visibility", icon: root.page.visibilityIcon, label: root.page.visibilityLabel, sheet: "visibility" },
                        { key: "post-reply-policy", icon: root.page.replyIcon, label: root.page.replyLabel, sheet: "reply" }
                    ]
                    delegate: Rectangle {
                        id: chip
                        required property var modelData
                        objectName: modelData.key
                        Layout.fillWidth: true
                        implicitHeight: 40
                        radius: 20
                        color: chipHover.hovered ? Theme.withAlpha(Theme.text, Theme.hoverOpacity) : Theme.surface
                        border.width: 0.75
                        border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
                        HoverHandler { id: chipHover; cursorShape: Qt.PointingHandCursor }
                        TapHandler {
                            enabled: !root.page.busy
                            onTapped: {
                                sheet.kind = chip.modelData.sheet
                                sheet.open()
                            }
                        }
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 14
                            anchors.rightMargin: 10
                            spacing: 8
                            Icon { name: chip.modelData.icon; size: 18; color: Theme.brand }
                            Text {
                                Layout.fillWidth: true
                                text: chip.modelData.label
                                elide: Text.ElideRight
                                font: Theme.labelLarge.font
                                color: Theme.text
                            }
                            Icon { name: "keyboard_arrow_down"; size: 18; color: Theme.secondaryText }
                        }
                    }
                }
            }

            TextButton {
                objectName: "post-composer-retry-restore"
                visible: root.page.restoreFailed
                enabled: !root.page.restoring
                text: "重试恢复草稿"
                iconName: "refresh"
                onClicked: root.page.retryRestore()
            }
            LinearProgress {
                Layout.fillWidth: true
                Layout.preferredHeight: 2
                visible: root.page.restoring
            }
            ColumnLayout {
                Layout.fillWidth: true
                visible: root.page.busy
                spacing: 6
                Text {
                    visible: root.page.progressMode && root.page.statusText.length > 0
                    text: root.page.statusText
                    font: Theme.bodySmall.font
                    color: Theme.secondaryText
                }
                LinearProgress {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 2
                    value: root.page.progressMode ? root.page.progress : -1
                }
            }
            TransientNotice {
                objectName: "post-composer-error"
                Layout.fillWidth: true
                message: root.page.errorText
            }
        }
    }

    ColumnLayout {
        id: bottomBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        spacing: 0

        Rectangle {
            objectName: "post-mention-suggestions"
            Layout.fillWidth: true
            visible: root.page.suggestions.length > 0
            Layout.preferredHeight: Math.min(216, suggestionColumn.implicitHeight)
            color: Theme.surface
            clip: true
            Rectangle { width: parent.width; height: 1; color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity) }
            Flickable {
                anchors.fill: parent
                contentHeight: suggestionColumn.implicitHeight
                boundsBehavior: Flickable.StopAtBounds
                Column {
                    id: suggestionColumn
                    width: parent.width
                    Repeater {
                        model: root.page.suggestions
                        delegate: Rectangle {
                            id: suggestion
                            required property var modelData
                            objectName: "post-mention-" + modelData.handle
                            width: suggestionColumn.width
                            height: 52
                            color: rowHover.hovered ? Theme.withAlpha(Theme.text, Theme.hoverOpacity) : "transparent"
                            HoverHandler { id: rowHover; cursorShape: Qt.PointingHandCursor }
                            TapHandler { onTapped: root.page.insertMention(suggestion.modelData.handle, body.cursorPosition) }
                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 16
                                anchors.rightMargin: 16
                                spacing: 10
                                UserAvatar {
                                    size: 32
                                    repository: root.page.repository
                                    name: suggestion.modelData.name
                                    userId: suggestion.modelData.id
                                    avatarUrl: suggestion.modelData.avatarUrl
                                }
                                Text { text: suggestion.modelData.name; font: Theme.titleSmall.font; color: Theme.text; elide: Text.ElideRight }
                                Text { Layout.fillWidth: true; text: "@" + suggestion.modelData.handle; font: Theme.bodySmall.font; color: Theme.secondaryText; elide: Text.ElideRight }
                            }
                        }
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 52
            color: Theme.surface
            Rectangle { width: parent.width; height: 1; color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity) }
            // The tools keep to the text column's width, however wide the window.
            Item {
                objectName: "post-composer-tools"
                width: column.width
                height: parent.height
                anchors.horizontalCenter: parent.horizontalCenter
                RowLayout {
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    TextButton {
                        objectName: "post-add-image"
                        implicitHeight: 36
                        text: "相册"
                        iconName: "photo_library"
                        enabled: root.page.canAdd
                        onClicked: root.pickFrom(DialogFolders.pictures)
                    }
                    TextButton {
                        objectName: "post-capture"
                        implicitHeight: 36
                        text: "拍摄"
                        iconName: "photo_camera"
                        enabled: root.page.canAdd
                        onClicked: {
                            editSheet.kind = "capture"
                            editSheet.open()
                        }
                    }
                    TextButton {
                        objectName: "post-add-file"
                        implicitHeight: 36
                        text: "文件"
                        iconName: "folder"
                        enabled: root.page.canAdd
                        onClicked: root.page.pickFile()
                    }
                    FilledButton {
                        objectName: "post-edit-media"
                        implicitHeight: 34
                        implicitWidth: Math.max(72, implicitContentWidth + 28)
                        text: "编辑"
                        enabled: root.page.canEdit
                        onClicked: root.page.editCurrent()
                    }
                }
                Text {
                    objectName: "post-composer-counter"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.page.counterText
                    font: Theme.labelMedium.font
                    color: root.page.counterWarning ? Theme.error : Theme.secondaryText
                }
            }
        }
    }

    // Who may see, or who may reply.
    Popup {
        id: sheet
        objectName: "post-audience-sheet"
        property string kind: "visibility"
        modal: true
        focus: true
        anchors.centerIn: Overlay.overlay
        width: Math.min(440, root.width - 32)
        padding: 20
        Overlay.modal: DialogScrim {}
        background: DialogSurface {}
        contentItem: ColumnLayout {
            spacing: 4
            Text {
                Layout.bottomMargin: 8
                text: sheet.kind === "visibility" ? "谁可以看" : "谁可以回复"
                font: Theme.titleLarge.font
                color: Theme.text
            }
            Repeater {
                model: sheet.kind === "visibility" ? root.page.visibilityRows : root.page.replyRows
                delegate: Rectangle {
                    id: option
                    required property var modelData
                    objectName: "post-audience-" + modelData.value
                    Layout.fillWidth: true
                    implicitHeight: 58
                    radius: 12
                    opacity: modelData.enabled ? 1 : 0.45
                    color: optionHover.hovered && modelData.enabled ? Theme.withAlpha(Theme.text, Theme.hoverOpacity) : "transparent"
                    HoverHandler { id: optionHover; cursorShape: option.modelData.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor }
                    TapHandler {
                        enabled: option.modelData.enabled
                        onTapped: {
                            if (sheet.kind === "visibility")
                                root.page.pickVisibility(option.modelData.value)
                            else
                                root.page.pickReplyPolicy(option.modelData.value)
                            sheet.close()
                        }
                    }
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 12
                        spacing: 12
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text { text: option.modelData.title; font: Theme.titleSmall.font; color: Theme.text }
                            Text { Layout.fillWidth: true; text: option.modelData.subtitle; font: Theme.bodySmall.font; color: Theme.secondaryText; elide: Text.ElideRight }
                        }
                        Icon {
                            name: option.modelData.checked ? "radio_button_checked" : "radio_button_unchecked"
                            size: 22
                            color: option.modelData.checked ? Theme.brand : Theme.secondaryText
                        }
                    }
                }
            }
        }
    }

    // Pictures and a video dropped from the file manager.
    DropArea {
        objectName: "post-composer-drop-target"
        anchors.fill: parent
        z: -1
        onEntered: (drag) => { drag.accepted = drag.hasUrls && root.page.canAdd }
        onDropped: (drop) => {
            root.page.addFileUrls(drop.urls)
            drop.accepted = true
        }
    }

    // Editing the selected draft: go on or go back, turn a picture, or choose a video's cover.
    Popup {
        id: editSheet
        objectName: "post-edit-sheet"
        property string kind: "choice"
        modal: true
        focus: true
        anchors.centerIn: Overlay.overlay
        width: Math.min(kind === "video" ? 520 : 440, root.width - 32)
        padding: 20
        Overlay.modal: DialogScrim {}
        background: DialogSurface {}
        // A column, not a layout: a layout resized in the same turn as the rows'
        // model changes arranges the rows it had, already destroyed.
        contentItem: Column {
            spacing: 4
            Text {
                width: parent.width
                bottomPadding: 8
                visible: editSheet.kind === "video"
                text: "选择封面"
                font: Theme.titleLarge.font
                color: Theme.text
            }
            Repeater {
                model: editSheet.kind === "capture"
                       ? [{ key: "post-capture-photo", icon: "photo_camera", title: "拍照", subtitle: "" },
                          { key: "post-capture-video", icon: "videocam", title: "录像",
                            subtitle: root.page.mediaCount > 0 ? "视频须单独发布" : "", disabled: root.page.mediaCount > 0 }]
                       : editSheet.kind === "choice"
                       ? [{ key: "post-edit-continue", icon: "tune", title: "继续编辑", subtitle: root.page.selectedSizeText },
                          { key: "post-edit-restore", icon: "restore", title: "恢复原片", subtitle: "" }]
                       : editSheet.kind === "image"
                         ? [{ key: "post-edit-image", icon: "tune", title: "编辑图片", subtitle: "裁剪、标注、模糊和文字" },
                            { key: "post-edit-turn", icon: "rotate_right", title: "向右旋转", subtitle: root.page.selectedSizeText }]
                         : root.page.canEditVideo
                           ? [{ key: "post-edit-video", icon: "movie", title: "剪辑视频", subtitle: "裁剪片段、画幅、旋转和声音" }]
                           : []
                delegate: Rectangle {
                    id: editRow
                    required property var modelData
                    objectName: modelData.key
                    width: parent ? parent.width : 0
                    implicitHeight: 58
                    radius: 12
                    color: editHover.hovered ? Theme.withAlpha(Theme.text, Theme.hoverOpacity) : "transparent"
                    readonly property bool available: !editRow.modelData.disabled
                    opacity: available ? 1 : 0.45
                    HoverHandler { id: editHover; enabled: editRow.available; cursorShape: Qt.PointingHandCursor }
                    TapHandler {
                        enabled: editRow.available
                        onTapped: {
                            editSheet.close()
                            if (editRow.modelData.key === "post-capture-photo" || editRow.modelData.key === "post-capture-video")
                                root.page.capture(editRow.modelData.key === "post-capture-video")
                            else if (editRow.modelData.key === "post-edit-continue")
                                root.page.continueEdit()
                            else if (editRow.modelData.key === "post-edit-restore")
                                root.page.restoreOriginal()
                            else if (editRow.modelData.key === "post-edit-image")
                                root.page.openImageEditor()
                            else if (editRow.modelData.key === "post-edit-video")
                                root.page.openVideoEditor()
                            else
                                root.page.turnPicture()
                        }
                    }
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 12
                        spacing: 12
                        Icon { name: editRow.modelData.icon; size: 22; color: Theme.brand }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text { Layout.fillWidth: true; text: editRow.modelData.title; font: Theme.titleSmall.font; color: Theme.text }
                            Text { Layout.fillWidth: true; visible: text.length > 0; text: editRow.modelData.subtitle; font: Theme.bodySmall.font; color: Theme.secondaryText }
                        }
                    }
                }
            }
            Flow {
                width: parent.width
                visible: editSheet.kind === "video"
                spacing: 10
                Repeater {
                    model: editSheet.kind === "video" ? root.page.coverChoices : []
                    delegate: Rectangle {
                        id: coverChoice
                        required property var modelData
                        objectName: "post-cover-" + modelData.positionMs
                        width: 108
                        height: 84
                        radius: 12
                        color: Theme.withAlpha(Theme.brand, 0.08)
                        border.width: modelData.chosen ? 2 : 0.75
                        border.color: modelData.chosen ? Theme.brand : Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
                        FittedImage {
                            anchors.fill: parent
                            anchors.margins: parent.border.width
                            visible: coverChoice.modelData.hasImage
                            image: root.page.coverImage(coverChoice.modelData.positionMs)
                            radius: 11
                        }
                        Rectangle {
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            anchors.margins: 6
                            width: coverTime.implicitWidth + 10
                            height: 18
                            radius: 9
                            color: Theme.withAlpha("#000000", 0.55)
                            Text { id: coverTime; anchors.centerIn: parent; text: coverChoice.modelData.label; font: Theme.labelSmall.font; color: "#ffffff" }
                        }
                        TapHandler {
                            onTapped: {
                                editSheet.close()
                                root.page.chooseCover(coverChoice.modelData.positionMs)
                            }
                        }
                    }
                }
            }
        }
    }

    // The selected draft, large.
    Popup {
        id: preview
        objectName: "post-media-preview"
        modal: true
        anchors.centerIn: Overlay.overlay
        width: Math.min(640, root.width - 32)
        height: Math.min(480, root.height - 32)
        padding: 12
        Overlay.modal: DialogScrim {}
        background: DialogSurface {}
        contentItem: FittedImage {
            fit: FittedImage.Contain
            image: root.page.previewImage
            radius: 12
            TapHandler { onTapped: preview.close() }
        }
    }

    // Pictures start in the pictures folder, files in the documents folder.
    function pickFrom(folder) {
        filePicker.currentFolder = folder
        filePicker.open()
    }
    FileDialog {
        id: filePicker
        objectName: "post-file-dialog"
        title: "选择图片、视频或文件"
        currentFolder: DialogFolders.pictures
        onAccepted: root.page.addFileUrl(selectedFile)
    }

    ConfirmDialog {
        id: leaveDialog
        objectName: "post-composer-leave"
        title: "保存动态草稿并离开？"
        text: "正文和已添加的媒体会保留在当前账号，之后可以继续编辑。"
        cancelText: "继续编辑"
        actionText: "保存并离开"
        onAccepted: root.page.confirmLeave()
    }

    TransientNotice {
        id: editNotice
        objectName: "post-edit-notice"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        tone: Theme.brand
        iconName: "info"
    }

    Loader {
        id: editorLoader
        objectName: "post-editor"
        anchors.fill: parent
        z: 10
        onLoaded: item.forceActiveFocus()
    }
}
