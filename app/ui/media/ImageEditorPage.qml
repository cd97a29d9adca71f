import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The image editor over the whole window: the picture with the crop frame,
// paint strokes or a blur box under the pointer, the tool tabs below it,
// and the page's own "文字" button. Every rule is ImageEditorState's.
Rectangle {
    id: root
    objectName: "image-editor-page"
    required property ImageEditorState editor
    color: "#101318"
    focus: true

    Keys.onEscapePressed: (event) => {
        event.accepted = true
        root.editor.close()
    }

    Connections {
        target: root.editor
        function onNoticeRequested(text) { notice.message = text }
        function onDiscardConfirmRequested() { discardDialog.open() }
    }

    // Preparing.
    Column {
        anchors.centerIn: parent
        spacing: 14
        visible: root.editor.preparing
        BusySpinner {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 36
            height: 36
            thickness: 3
            colour: "white"
        }
        Text {
            text: "正在打开编辑器…"
            font: Theme.bodyMedium.font
            color: Theme.withAlpha("#ffffff", 0.72)
        }
    }

    RowLayout {
        id: topBar
        visible: !root.editor.preparing
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 8
        height: 48
        spacing: 4
        IconButton {
            objectName: "image-editor-close"
            iconName: "close"
            tone: "white"
            tooltip: "返回"
            onClicked: root.editor.close()
        }
        Text {
            Layout.fillWidth: true
            text: "编辑图片"
            font: Theme.titleMedium.font
            color: "white"
        }
        IconButton {
            objectName: "image-editor-undo"
            iconName: "undo"
            tone: "white"
            tooltip: "撤销"
            enabled: root.editor.canUndo
            opacity: enabled ? 1 : 0.38
            onClicked: root.editor.undo()
        }
        FilledButton {
            objectName: "image-editor-done"
            implicitHeight: 36
            implicitWidth: Math.max(72, implicitContentWidth + 32)
            text: "完成"
            loading: root.editor.exporting
            enabled: !root.editor.exporting
            onClicked: root.editor.exportPicture()
        }
    }

    // The picture, fitted into the free space.
    Item {
        id: stage
        visible: !root.editor.preparing
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: topBar.bottom
        anchors.bottom: toolPanel.top
        anchors.margins: 20
        readonly property real ratio: root.editor.pictureRatio
        Item {
            id: frame
            objectName: "image-editor-picture"
            anchors.centerIn: parent
            width: Math.min(stage.width, stage.height * stage.ratio)
            height: width / stage.ratio
            FittedImage {
                anchors.fill: parent
                image: root.editor.picture
                fit: FittedImage.Contain
            }

            // Crop: the kept part lit, the rest dimmed, corners to drag.
            Item {
                id: cropLayer
                anchors.fill: parent
                visible: root.editor.tool === "crop"
                readonly property rect kept: Qt.rect(root.editor.crop.x * width, root.editor.crop.y * height,
                                                     root.editor.crop.width * width, root.editor.crop.height * height)
                Rectangle { x: 0; y: 0; width: parent.width; height: cropLayer.kept.y; color: "#99000000" }
                Rectangle { x: 0; y: cropLayer.kept.y + cropLayer.kept.height; width: parent.width; height: parent.height - y; color: "#99000000" }
                Rectangle { x: 0; y: cropLayer.kept.y; width: cropLayer.kept.x; height: cropLayer.kept.height; color: "#99000000" }
                Rectangle { x: cropLayer.kept.x + cropLayer.kept.width; y: cropLayer.kept.y; width: parent.width - x; height: cropLayer.kept.height; color: "#99000000" }
                Rectangle {
                    objectName: "image-editor-crop"
                    x: cropLayer.kept.x
                    y: cropLayer.kept.y
                    width: cropLayer.kept.width
                    height: cropLayer.kept.height
                    color: "transparent"
                    border.width: 1.5
                    border.color: Theme.withAlpha("#ffffff", 0.9)
                    Repeater {
                        model: 2
                        Rectangle {
                            required property int index
                            x: parent.width * (index + 1) / 3
                            width: 0.8
                            height: parent.height
                            color: Theme.withAlpha("#ffffff", 0.28)
                        }
                    }
                    Repeater {
                        model: 2
                        Rectangle {
                            required property int index
                            y: parent.height * (index + 1) / 3
                            height: 0.8
                            width: parent.width
                            color: Theme.withAlpha("#ffffff", 0.28)
                        }
                    }
                }
                // Corners: 0 top left, 1 top right, 2 bottom left, 3 bottom right.
                Repeater {
                    model: 4
                    Rectangle {
                        id: corner
                        required property int index
                        readonly property bool atRight: index % 2 === 1
                        readonly property bool atBottom: index >= 2
                        objectName: "image-editor-crop-corner-" + index
                        width: 22
                        height: 22
                        radius: 11
                        color: "white"
                        x: cropLayer.kept.x + (atRight ? cropLayer.kept.width : 0) - width / 2
                        y: cropLayer.kept.y + (atBottom ? cropLayer.kept.height : 0) - height / 2
                        MouseArea {
                            anchors.fill: parent
                            anchors.margins: -8
                            preventStealing: true
                            onPositionChanged: (mouse) => {
                                const at = mapToItem(cropLayer, mouse.x, mouse.y)
                                const c = root.editor.crop
                                const fx = Math.max(0, Math.min(1, at.x / cropLayer.width))
                                const fy = Math.max(0, Math.min(1, at.y / cropLayer.height))
                                const left = corner.atRight ? c.x : fx
                                const top = corner.atBottom ? c.y : fy
                                const rightEdge = corner.atRight ? fx : c.x + c.width
                                const bottomEdge = corner.atBottom ? fy : c.y + c.height
                                root.editor.setCrop(Qt.rect(left, top, rightEdge - left, bottomEdge - top))
                            }
                        }
                    }
                }
            }

            // Paint: strokes under the pointer.
            MouseArea {
                objectName: "image-editor-paint-area"
                anchors.fill: parent
                enabled: root.editor.tool === "paint" && root.editor.paintMode !== "move"
                preventStealing: true
                onPressed: (mouse) => root.editor.beginStroke(Qt.point(mouse.x / width, mouse.y / height))
                onPositionChanged: (mouse) => root.editor.extendStroke(Qt.point(mouse.x / width, mouse.y / height))
                onReleased: root.editor.endStroke()
                onCanceled: root.editor.endStroke()
            }

            // Blur: the box drawn with the pointer.
            MouseArea {
                id: blurArea
                objectName: "image-editor-blur-area"
                anchors.fill: parent
                enabled: root.editor.tool === "blur"
                preventStealing: true
                property point origin
                property point reach
                onPressed: (mouse) => { origin = Qt.point(mouse.x, mouse.y); reach = origin }
                onPositionChanged: (mouse) => reach = Qt.point(mouse.x, mouse.y)
                onReleased: {
                    root.editor.addBlur(Qt.rect(origin.x / width, origin.y / height,
                                                (reach.x - origin.x) / width, (reach.y - origin.y) / height))
                    origin = reach
                }
                Rectangle {
                    visible: blurArea.pressed
                    x: Math.min(blurArea.origin.x, blurArea.reach.x)
                    y: Math.min(blurArea.origin.y, blurArea.reach.y)
                    width: Math.abs(blurArea.reach.x - blurArea.origin.x)
                    height: Math.abs(blurArea.reach.y - blurArea.origin.y)
                    color: Theme.withAlpha("#ffffff", 0.12)
                    border.width: 1.5
                    border.color: "white"
                }
            }
        }
    }

    // The page's own text tool.
    Rectangle {
        objectName: "image-editor-text"
        visible: !root.editor.preparing
        anchors.right: parent.right
        anchors.bottom: toolPanel.top
        anchors.rightMargin: 14
        anchors.bottomMargin: 12
        width: textLabel.implicitWidth + 44
        height: 38
        radius: 19
        color: textHover.hovered ? Qt.rgba(1, 1, 1, 0.24) : Qt.rgba(1, 1, 1, 0.16)
        border.width: 0.75
        border.color: Qt.rgba(1, 1, 1, 0.28)
        HoverHandler { id: textHover; cursorShape: Qt.PointingHandCursor }
        TapHandler { onTapped: textSheet.open() }
        Row {
            anchors.centerIn: parent
            spacing: 6
            Icon { name: "text_fields"; size: 20; color: "white"; anchors.verticalCenter: parent.verticalCenter }
            Text { id: textLabel; text: "文字"; font: Theme.labelLarge.font; color: "white"; anchors.verticalCenter: parent.verticalCenter }
        }
    }

    // The chosen tool's choices.
    Item {
        id: toolPanel
        visible: !root.editor.preparing
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: toolTabs.top
        height: root.editor.tool === "paint" ? 96 : 56
        Flickable {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            visible: root.editor.tool === "crop"
            contentWidth: ratioRow.implicitWidth
            flickableDirection: Flickable.HorizontalFlick
            clip: true
            Row {
                id: ratioRow
                x: Math.max(0, (parent.parent.width - width) / 2)
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Repeater {
                    model: root.editor.cropRatios
                    Rectangle {
                        required property var modelData
                        required property int index
                        objectName: "image-editor-ratio-" + index
                        width: ratioText.implicitWidth + 24
                        height: 32
                        radius: 16
                        color: Qt.rgba(1, 1, 1, 0.1)
                        Text { id: ratioText; anchors.centerIn: parent; text: parent.modelData.label; font: Theme.labelMedium.font; color: "white" }
                        TapHandler { onTapped: root.editor.cropToRatio(parent.modelData.value) }
                    }
                }
                Rectangle {
                    objectName: "image-editor-rotate"
                    width: rotateRow.implicitWidth + 24
                    height: 32
                    radius: 16
                    color: Theme.withAlpha(Theme.brand, 0.22)
                    Row {
                        id: rotateRow
                        anchors.centerIn: parent
                        spacing: 4
                        Icon { name: "rotate_right"; size: 18; color: "white"; anchors.verticalCenter: parent.verticalCenter }
                        Text { text: "旋转"; font: Theme.labelMedium.font; color: "white"; anchors.verticalCenter: parent.verticalCenter }
                    }
                    TapHandler { onTapped: root.editor.rotate() }
                }
                Rectangle {
                    objectName: "image-editor-flip"
                    width: flipRow.implicitWidth + 24
                    height: 32
                    radius: 16
                    color: root.editor.flipped ? Theme.withAlpha(Theme.brand, 0.42) : Theme.withAlpha(Theme.brand, 0.22)
                    Row {
                        id: flipRow
                        anchors.centerIn: parent
                        spacing: 4
                        Icon { name: "flip"; size: 18; color: "white"; anchors.verticalCenter: parent.verticalCenter }
                        Text { text: "翻转"; font: Theme.labelMedium.font; color: "white"; anchors.verticalCenter: parent.verticalCenter }
                    }
                    TapHandler { onTapped: root.editor.flip() }
                }
            }
        }
        // The paint modes, then the colours and the mode's settings.
        Flickable {
            id: modeStrip
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            height: 48
            visible: root.editor.tool === "paint"
            contentWidth: modeRow.implicitWidth
            flickableDirection: Flickable.HorizontalFlick
            clip: true
            Row {
                id: modeRow
                x: Math.max(0, (modeStrip.width - width) / 2)
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                Repeater {
                    model: root.editor.paintModes
                    Rectangle {
                        required property var modelData
                        readonly property bool chosen: root.editor.paintMode === modelData.key
                        objectName: "image-editor-mode-" + modelData.key
                        width: modeLabel.implicitWidth + 38
                        height: 32
                        radius: 16
                        color: chosen ? Theme.withAlpha(Theme.brand, 0.42) : Qt.rgba(1, 1, 1, 0.08)
                        Row {
                            anchors.centerIn: parent
                            spacing: 4
                            Icon { name: parent.parent.modelData.icon; size: 16; color: "white"; anchors.verticalCenter: parent.verticalCenter }
                            Text { id: modeLabel; text: parent.parent.modelData.label; font: Theme.labelMedium.font; color: "white"; anchors.verticalCenter: parent.verticalCenter }
                        }
                        TapHandler { onTapped: root.editor.paintMode = parent.modelData.key }
                    }
                }
            }
        }
        Flickable {
            id: settingsStrip
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            anchors.bottomMargin: 6
            height: 40
            visible: root.editor.tool === "paint"
            contentWidth: settingsRow.implicitWidth
            flickableDirection: Flickable.HorizontalFlick
            clip: true
        Row {
            id: settingsRow
            x: Math.max(0, (settingsStrip.width - width) / 2)
            height: 40
            spacing: 12
            Repeater {
                model: root.editor.arrowChoices
                Rectangle {
                    required property var modelData
                    visible: root.editor.paintMode === "arrow"
                    objectName: "image-editor-arrow-" + modelData.key
                    anchors.verticalCenter: parent.verticalCenter
                    width: arrowLabel.implicitWidth + 20
                    height: 28
                    radius: 14
                    color: root.editor.arrowEnds === modelData.key ? Theme.withAlpha(Theme.brand, 0.42) : Qt.rgba(1, 1, 1, 0.08)
                    Text { id: arrowLabel; anchors.centerIn: parent; text: parent.modelData.label; font: Theme.labelSmall.font; color: "white" }
                    TapHandler { onTapped: root.editor.arrowEnds = parent.modelData.key }
                }
            }
            // "粗细": thin, medium, thick.
            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                Text { text: "粗细"; font: Theme.labelSmall.font; color: Theme.withAlpha("#ffffff", 0.6); anchors.verticalCenter: parent.verticalCenter }
                Repeater {
                    model: [1, 2, 3]
                    Rectangle {
                        required property int modelData
                        objectName: "image-editor-weight-" + modelData
                        anchors.verticalCenter: parent.verticalCenter
                        width: 26
                        height: 26
                        radius: 13
                        color: root.editor.strokeWeight === modelData ? Theme.withAlpha(Theme.brand, 0.42) : Qt.rgba(1, 1, 1, 0.08)
                        Rectangle { anchors.centerIn: parent; width: 4 + parent.modelData * 3; height: width; radius: width / 2; color: "white" }
                        TapHandler { onTapped: root.editor.strokeWeight = parent.modelData }
                    }
                }
            }
            Rectangle {
                objectName: "image-editor-fill"
                anchors.verticalCenter: parent.verticalCenter
                width: fillLabel.implicitWidth + 20
                height: 28
                radius: 14
                color: root.editor.shapeFilled ? Theme.withAlpha(Theme.brand, 0.42) : Qt.rgba(1, 1, 1, 0.08)
                Text { id: fillLabel; anchors.centerIn: parent; text: "填充"; font: Theme.labelSmall.font; color: "white" }
                TapHandler { onTapped: root.editor.shapeFilled = !root.editor.shapeFilled }
            }
            Rectangle {
                objectName: "image-editor-opacity"
                anchors.verticalCenter: parent.verticalCenter
                width: opacityLabel.implicitWidth + 20
                height: 28
                radius: 14
                color: Qt.rgba(1, 1, 1, 0.08)
                Text { id: opacityLabel; anchors.centerIn: parent; text: "透明度 " + Math.round(root.editor.paintOpacity * 100) + "%"; font: Theme.labelSmall.font; color: "white" }
                // 100%, 60% and 30% in turn.
                TapHandler { onTapped: root.editor.cycleOpacity() }
            }
            Text { text: "颜色"; font: Theme.labelSmall.font; color: Theme.withAlpha("#ffffff", 0.6); anchors.verticalCenter: parent.verticalCenter }
            Repeater {
                model: root.editor.colors
                Rectangle {
                    required property var modelData
                    anchors.verticalCenter: parent.verticalCenter
                    width: 28
                    height: 28
                    radius: 14
                    color: modelData
                    border.width: Qt.colorEqual(root.editor.paintColor, modelData) ? 3 : 1
                    border.color: Qt.colorEqual(root.editor.paintColor, modelData) ? Theme.brand : Theme.withAlpha("#ffffff", 0.24)
                    TapHandler { onTapped: root.editor.paintColor = parent.modelData }
                }
            }
        }
        }
        Row {
            anchors.centerIn: parent
            spacing: 8
            visible: root.editor.tool === "blur"
            Icon { name: "blur_on"; size: 18; color: Theme.withAlpha("#ffffff", 0.6); anchors.verticalCenter: parent.verticalCenter }
            Text { text: "拖动框选需要模糊的区域"; font: Theme.bodyMedium.font; color: Theme.withAlpha("#ffffff", 0.6); anchors.verticalCenter: parent.verticalCenter }
        }
    }

    Rectangle {
        id: toolTabs
        visible: !root.editor.preparing
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 68
        color: "#161A22"
        Row {
            anchors.centerIn: parent
            spacing: 28
            Repeater {
                model: root.editor.tools
                Column {
                    id: tab
                    required property var modelData
                    readonly property bool chosen: root.editor.tool === modelData.key
                    objectName: "image-editor-tool-" + modelData.key
                    spacing: 2
                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 48
                        height: 30
                        radius: 15
                        color: tab.chosen ? Theme.withAlpha("#4F8CFF", 0.22) : "transparent"
                        Behavior on color { ColorAnimation { duration: Theme.motion(160) } }
                        Icon { anchors.centerIn: parent; name: tab.modelData.icon; size: 22; color: tab.chosen ? "#4F8CFF" : Theme.withAlpha("#ffffff", 0.6) }
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: tab.modelData.label
                        font: Theme.labelSmall.font
                        color: tab.chosen ? "white" : Theme.withAlpha("#ffffff", 0.6)
                    }
                    TapHandler { onTapped: root.editor.tool = tab.modelData.key }
                }
            }
        }
    }

    TransientNotice {
        id: notice
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: toolPanel.top
        anchors.bottomMargin: 12
    }

    ImageTextSheet {
        id: textSheet
        onSubmitted: (text, colour, size, outline) => root.editor.addText(text, colour, size, outline)
    }

    ConfirmDialog {
        id: discardDialog
        objectName: "image-editor-discard"
        title: "放弃这次编辑？"
        text: "原始文件会保留，本次修改不会保存。"
        cancelText: "继续编辑"
        actionText: "放弃修改"
        onAccepted: root.editor.confirmDiscard()
    }
}
