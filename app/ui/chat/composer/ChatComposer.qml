import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvena.Ui

// The input bar at the foot of a conversation: the notice line, the member
// list of an "@" being typed, the mention-all entry, the voice status card,
// the input row and the emoji panel. Every rule lives in the controller.
Rectangle {
    id: root
    objectName: "chat-composer"
    required property ChatComposerController composer
    property StickerPanelState stickers: null
    property string linkOrigin
    // The keys of the field and the send button (a comment box has its own).
    property string inputObjectName: "chat-input"
    property string sendObjectName: "chat-send"
    // The panel's height while open (a share of the window's height).
    property real panelHeight: 300
    signal attach()
    signal paste()

    readonly property VoiceInputController voice: composer.voice
    readonly property bool voiceMode: voice !== null && voice.voiceMode

    implicitHeight: column.implicitHeight
    color: Theme.surface
    clip: true

    Rectangle {
        anchors.top: parent.top
        width: parent.width
        height: 1
        color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
        z: 2
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0

        // 1. The notice line.
        TransientNotice {
            objectName: "chat-composer-notice"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: showing ? 8 : 0
            message: root.composer.notice
            tone: Theme.brand
            iconName: "info_outline"
        }

        // 2. Members that match the "@" being typed.
        ListView {
            id: candidates
            objectName: "chat-mention-candidates"
            Layout.fillWidth: true
            Layout.topMargin: count > 0 ? 6 : 0
            visible: count > 0
            implicitHeight: Math.min(contentHeight, 180)
            clip: true
            model: root.composer.candidates
            delegate: ItemDelegateRow {
                required property var modelData
                required property int index
                objectName: "mention-member-" + modelData.id
                width: candidates.width
                title: modelData.name
                subtitle: "@" + modelData.handle
                initial: modelData.name.length > 0 ? modelData.name.charAt(0) : "?"
                onClicked: root.composer.chooseMember(index)
            }
        }

        // 3. Everyone. This and the voice parts below are made only while they show.
        Loader {
            Layout.fillWidth: true
            active: root.composer.mentionAllOffered
            visible: active
            sourceComponent: ItemDelegateRow {
                objectName: "mention-all-suggestion"
                enabled: root.composer.canMentionAll
                title: "全体成员"
                subtitle: root.composer.canMentionAll ? "提醒群内所有成员" : "仅群主和管理员可提及全体成员"
                iconName: "groups"
                onClicked: root.composer.chooseMentionAll()
            }
        }

        // 4. The status of a hold on the voice button.
        Loader {
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.topMargin: 8
            active: root.voice !== null && !root.voiceMode && root.voice.active
            visible: active
            sourceComponent: Rectangle {
                objectName: "chat-voice-direct-status"
                implicitHeight: statusColumn.implicitHeight + 20
                radius: 14
                color: Theme.withAlpha(root.voice && root.voice.cancelZone ? Theme.error : Theme.brand, 0.08)
                border.width: 1
                border.color: Theme.withAlpha(root.voice && root.voice.cancelZone ? Theme.error : Theme.brand, 0.35)
                ColumnLayout {
                    id: statusColumn
                    anchors.fill: parent
                    anchors.margins: 10
                    spacing: 6
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        text: root.voice ? root.voice.cardText : ""
                        font: Theme.labelLarge.font
                        color: root.voice && root.voice.cancelZone ? Theme.error : Theme.text
                    }
                    VoiceRecordingMeter {
                        Layout.fillWidth: true
                        cancelling: root.voice !== null && root.voice.cancelZone
                        running: parent.visible
                    }
                }
            }
        }

        // 5. The input row, or voice mode's hold bar.
        RowLayout {
            id: inputRow
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 12
            Layout.topMargin: 10
            Layout.bottomMargin: 10
            spacing: 6
            visible: !root.voiceMode

            IconButton {
                objectName: "chat-attach"
                Layout.alignment: Qt.AlignBottom
                Layout.bottomMargin: 2
                visible: root.composer.showAttach
                iconName: "add_circle_outline"
                tooltip: "图片、视频或文件"
                enabled: root.composer.enabled && !root.composer.busy
                onClicked: root.attach()
            }

            Rectangle {
                id: fieldBox
                Layout.fillWidth: true
                implicitHeight: Math.max(44, Math.min(field.implicitHeight, field.lineHeight * 5 + 22))
                radius: 22
                color: Theme.withAlpha(Theme.inputFill, Theme.inputFillOpacity)
                border.width: field.activeFocus ? 1.5 : 1
                border.color: field.activeFocus ? Theme.brand : Theme.withAlpha(Theme.hairline, 0.5)
                Behavior on implicitHeight { NumberAnimation { duration: Theme.motion(120); easing.type: Easing.OutCubic } }

                IconButton {
                    id: emojiToggle
                    objectName: "chat-emoji"
                    anchors.left: parent.left
                    anchors.leftMargin: 3
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 2
                    iconName: root.composer.panelOpen ? "keyboard" : "sentiment_satisfied_alt"
                    tooltip: root.composer.panelOpen ? "切换键盘" : "选择表情"
                    enabled: root.composer.enabled && !root.composer.busy
                    onClicked: root.composer.togglePanel()
                }

                Flickable {
                    id: flick
                    anchors.fill: parent
                    anchors.leftMargin: 44
                    anchors.rightMargin: counter.visible ? counter.width + 18 : 14
                    contentWidth: width
                    contentHeight: field.implicitHeight
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    function ensureVisible(r) {
                        if (contentY >= r.y)
                            contentY = r.y
                        else if (contentY + height <= r.y + r.height)
                            contentY = r.y + r.height - height
                    }

                    T.TextArea {
                        id: field
                        objectName: root.inputObjectName
                        readonly property real lineHeight: fontMetrics.height
                        width: flick.width
                        implicitHeight: contentHeight + topPadding + bottomPadding
                        topPadding: 11
                        bottomPadding: 11
                        leftPadding: 2
                        rightPadding: 2
                        wrapMode: TextEdit.Wrap
                        font: Theme.messageText.font
                        color: Theme.text
                        selectionColor: Theme.withAlpha(Theme.brand, 0.3)
                        selectedTextColor: Theme.text
                        selectByMouse: true
                        readOnly: !root.composer.enabled
                        placeholderText: root.composer.hint
                        placeholderTextColor: Theme.secondaryText
                        Accessible.name: root.composer.hint
                        onCursorRectangleChanged: flick.ensureVisible(cursorRectangle)

                        Text {
                            x: field.leftPadding
                            y: field.topPadding
                            width: field.width - field.leftPadding - field.rightPadding
                            visible: field.length === 0 && field.preeditText.length === 0
                            text: field.placeholderText
                            elide: Text.ElideRight
                            font: Theme.bodyMedium.font
                            color: field.placeholderTextColor
                        }

                        function report() { root.composer.fieldChanged(field) }
                        onTextChanged: report()
                        onCursorPositionChanged: report()
                        onPreeditTextChanged: report()

                        Keys.onPressed: (event) => {
                            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                                if (event.modifiers & (Qt.ControlModifier | Qt.MetaModifier)) {
                                    root.composer.send(true)
                                    event.accepted = true
                                    return
                                }
                                field.report()
                                event.accepted = root.composer.enterPressed(
                                            (event.modifiers & Qt.ShiftModifier) !== 0,
                                            (event.modifiers & Qt.AltModifier) !== 0)
                            } else if (event.key === Qt.Key_V && (event.modifiers & Qt.ControlModifier)) {
                                // The field still pastes text as usual.
                                root.paste()
                                event.accepted = false
                            }
                        }
                    }
                }
                FontMetrics { id: fontMetrics; font: Theme.messageText.font }

                Text {
                    id: counter
                    objectName: "chat-composer-counter"
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 13
                    visible: root.composer.counterVisible
                    text: root.composer.counterText
                    font: Theme.labelSmall.font
                    color: root.composer.overLimit ? Theme.error : Theme.secondaryText
                }
            }

            // The action button: send with text, voice without.
            Item {
                Layout.alignment: Qt.AlignBottom
                implicitWidth: 44
                implicitHeight: 44
                visible: root.composer.hasText || root.voice !== null

                RoundAction {
                    objectName: root.sendObjectName
                    anchors.fill: parent
                    visible: root.composer.hasText
                    iconName: "arrow_upward"
                    tooltip: root.composer.sendLabel
                    enabled: root.composer.sendEnabled
                    onClicked: root.composer.send(false)
                }
                VoiceButton {
                    anchors.fill: parent
                    visible: !root.composer.hasText && root.voice !== null
                    voice: root.voice
                }
            }
        }

        Loader {
            Layout.fillWidth: true
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            active: root.voiceMode
            visible: active
            sourceComponent: RowLayout {
                spacing: 0
                IconButton {
                    objectName: "chat-voice-keyboard"
                    Layout.alignment: Qt.AlignBottom
                    Layout.bottomMargin: 8
                    iconName: "keyboard"
                    tooltip: "切回文字输入"
                    enabled: root.voice !== null && !root.voice.active
                    onClicked: root.voice.toggleVoiceMode()
                }
                VoiceRecordingBar {
                    Layout.fillWidth: true
                    voice: root.voice
                }
            }
        }

        // 6. The emoji panel.
        Item {
            objectName: "chat-composer-panel"
            Layout.fillWidth: true
            implicitHeight: root.composer.panelOpen ? root.panelHeight : 0
            clip: true
            // Closed, the panel is not squeezed but hidden, so nothing in it draws or animates.
            visible: implicitHeight > 0
            Behavior on implicitHeight { NumberAnimation { duration: Theme.motion(220); easing.type: Easing.OutCubic } }
            // Made at its first opening; most chats never open it.
            FirstUseLoader {
                width: parent.width
                height: root.panelHeight
                wanted: root.composer.panelOpen
                sourceComponent: EmojiPanel {
                    composer: root.composer
                    stickers: root.stickers
                    linkOrigin: root.linkOrigin
                }
            }
        }
    }

    Connections {
        target: root.composer
        function onApplyEdit(text, cursor) {
            field.text = text
            field.cursorPosition = Math.min(cursor, field.length)
        }
        function onFocusRequested() { Qt.callLater(() => field.forceActiveFocus()) }
        function onCommitComposition() { Qt.inputMethod.commit() }
    }
    Connections {
        target: root.voice
        function onHoldStarted() { field.focus = false }
    }
}
