import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Corvena.Ui

// "举报…": the reason, the description and the evidence pictures, then the
// done view once the report went through. Every rule is ReportEditorState's.
Rectangle {
    id: page
    objectName: "report-page"
    required property ReportEditorState controller
    readonly property bool canLeave: !page.controller.submitting
    readonly property real formWidth: Math.min(width - 32, 600)
    color: Theme.background

    Connections {
        target: page.controller
        function onFocusDropped() { page.forceActiveFocus() }
    }

    FileDialog {
        id: picker
        title: "选择图片"
        nameFilters: ["图片 (*.png *.jpg *.jpeg *.gif *.webp *.bmp)"]
        currentFolder: DialogFolders.pictures
        onAccepted: page.controller.picked(selectedFile)
        onRejected: page.controller.cancelPick()
    }

    PageHeader {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 4
        title: page.controller.title
        backEnabled: !page.controller.submitting
        scrolled: flick.contentY > 0
        onBack: page.controller.done()
    }

    Flickable {
        id: flick
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        clip: true
        contentHeight: (page.controller.submitted ? doneView.implicitHeight : form.implicitHeight) + 40
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: form
            objectName: "report-form"
            visible: !page.controller.submitted
            opacity: visible ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: Theme.motion(220) } }
            x: (flick.width - width) / 2
            y: 8
            width: page.formWidth
            spacing: 14

            SafetyIntro {
                Layout.fillWidth: true
                icon: "shield"
                title: "让每一份反馈被看见"
                text: page.controller.targetLabel
                badge: "仅审核人员可见"
            }

            SafetyCard {
                Layout.fillWidth: true
                ColumnLayout {
                    id: reasonColumn
                    width: parent.width
                    spacing: 12
                    Text {
                        text: "举报原因"
                        font: Theme.titleSmall.font
                        color: Theme.text
                    }
                    GridLayout {
                        Layout.fillWidth: true
                        columns: 2
                        columnSpacing: 10
                        rowSpacing: 10
                        Repeater {
                            model: page.controller.reasons
                            delegate: Rectangle {
                                id: tile
                                required property var modelData
                                readonly property bool chosen: page.controller.reason === modelData.code
                                objectName: "report-reason-" + modelData.code
                                Layout.preferredWidth: (reasonColumn.width - 10) / 2
                                Layout.fillWidth: true
                                implicitHeight: 66
                                radius: 16
                                enabled: page.controller.editable
                                opacity: enabled ? 1 : 0.6
                                color: chosen ? Theme.withAlpha(Theme.brand, Theme.dark ? 0.22 : 0.1)
                                              : Theme.surfaceContainerLow
                                border.width: chosen ? 1.5 : 0
                                border.color: Theme.brand
                                RowLayout {
                                    anchors.fill: parent
                                    anchors.leftMargin: 14
                                    anchors.rightMargin: 12
                                    spacing: 8
                                    Text {
                                        Layout.fillWidth: true
                                        text: tile.modelData.label
                                        wrapMode: Text.Wrap
                                        maximumLineCount: 3
                                        elide: Text.ElideRight
                                        font: Theme.bodyMedium.font
                                        color: tile.chosen ? Theme.brand : Theme.text
                                    }
                                    Icon {
                                        visible: tile.chosen
                                        name: "check_circle"
                                        size: 20
                                        color: Theme.brand
                                    }
                                }
                                HoverHandler { cursorShape: Qt.PointingHandCursor }
                                TapHandler { onTapped: page.controller.chooseReason(tile.modelData.code) }
                            }
                        }
                    }
                    Text {
                        Layout.topMargin: 6
                        text: page.controller.descriptionLabel
                        font: Theme.titleSmall.font
                        color: Theme.text
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: Math.max(96, Math.min(180, description.implicitHeight + 36))
                        radius: 15
                        color: Theme.surfaceContainerLow
                        border.width: description.activeFocus ? 1 : 0
                        border.color: Theme.withAlpha(Theme.brand, 0.5)
                        TextArea {
                            id: description
                            objectName: "report-description"
                            anchors.fill: parent
                            anchors.bottomMargin: 18
                            placeholderText: "描述发生了什么，帮助审核人员了解完整情况。"
                            wrapMode: TextEdit.Wrap
                            font: Theme.bodyMedium.font
                            color: Theme.text
                            placeholderTextColor: Theme.secondaryText
                            background: null
                            enabled: page.controller.editable
                            text: page.controller.description
                            onTextChanged: if (text !== page.controller.description) page.controller.editDescription(text)
                        }
                        Text {
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            anchors.margins: 8
                            text: page.controller.description.length + "/2000"
                            font: Theme.labelSmall.font
                            color: Theme.secondaryText
                        }
                    }
                }
            }

            SafetyCard {
                id: evidenceCard
                Layout.fillWidth: true
                border.color: evidenceDrop.containsDrag ? Theme.brand : Theme.withAlpha(Theme.outlineVariant, 0.45)
                // Pictures dragged from the file manager onto the card are added as the tile's picks are.
                DropArea {
                    id: evidenceDrop
                    objectName: "report-evidence-drop"
                    parent: evidenceCard
                    anchors.fill: parent
                    enabled: page.controller.canAdd
                    onEntered: (drag) => { drag.accepted = drag.hasUrls }
                    onDropped: (drop) => {
                        page.controller.dropped(drop.urls)
                        drop.accepted = true
                    }
                }
                ColumnLayout {
                    id: evidenceColumn
                    width: parent.width
                    spacing: 10
                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            text: "图片证据"
                            font: Theme.titleSmall.font
                            color: Theme.text
                        }
                        Item { Layout.fillWidth: true }
                        Text {
                            objectName: "report-image-count"
                            text: page.controller.imageCount
                            font: Theme.labelMedium.font
                            color: Theme.secondaryText
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: "最多5张，每张10MB以内。请遮挡与举报无关的隐私信息。"
                        font: Theme.bodySmall.font
                        color: Theme.secondaryText
                    }
                    GridLayout {
                        id: tiles
                        readonly property real side: (evidenceColumn.width - 16) / 3
                        Layout.fillWidth: true
                        columns: 3
                        columnSpacing: 8
                        rowSpacing: 8
                        Repeater {
                            model: page.controller.images
                            delegate: EvidenceTile {
                                Layout.preferredWidth: tiles.side
                                Layout.preferredHeight: tiles.side
                                controller: page.controller
                            }
                        }
                        Rectangle {
                            objectName: "report-add-image"
                            visible: page.controller.showAddTile
                            Layout.preferredWidth: tiles.side
                            Layout.preferredHeight: tiles.side
                            radius: 16
                            color: Theme.surfaceContainerLow
                            border.width: 1
                            border.color: Theme.withAlpha(Theme.outlineVariant, 0.6)
                            opacity: page.controller.canAdd || page.controller.reading ? 1 : 0.5
                            Column {
                                anchors.centerIn: parent
                                spacing: 6
                                Icon {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    name: page.controller.reading ? "hourglass_empty" : "add_photo_alternate"
                                    size: 28
                                    color: Theme.brand
                                }
                                Text {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    text: page.controller.reading ? "正在读取" : "添加图片"
                                    font: Theme.labelMedium.font
                                    color: Theme.secondaryText
                                }
                            }
                            HoverHandler { cursorShape: Qt.PointingHandCursor }
                            TapHandler { onTapped: if (page.controller.beginPick()) picker.open() }
                        }
                    }
                }
            }

            SafetyHint {
                objectName: "report-locked-hint"
                visible: page.controller.locked
                Layout.fillWidth: true
                warning: true
                text: "提交结果待确认。内容已锁定，重新提交会确认同一份举报，避免重复提交。"
            }

            SafetyAction {
                objectName: "report-submit"
                Layout.fillWidth: true
                icon: "send"
                label: page.controller.actionLabel
                busy: page.controller.submitting
                hasHandler: page.controller.canSubmit
                onPressed: page.controller.send()
            }

            SafetyHint {
                Layout.fillWidth: true
                text: "请如实反馈。补充文字和图片仅供平台审核，不会直接向被举报方公开。请勿上传密码、完整证件号码等无关资料。"
            }
        }

        ColumnLayout {
            id: doneView
            objectName: "report-done"
            visible: page.controller.submitted
            opacity: visible ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: Theme.motion(220) } }
            x: (flick.width - width) / 2
            y: 8
            width: page.formWidth
            spacing: 14
            SafetyIntro {
                Layout.fillWidth: true
                icon: "verified_user"
                title: "感谢你的反馈"
                text: "平台会审核你提交的文字与图片，处理结果将通过通知助手和通知中心告知。"
                badge: "已提交"
            }
            SafetyAction {
                objectName: "report-done-button"
                Layout.fillWidth: true
                icon: "check"
                label: "完成"
                hasHandler: true
                onPressed: page.controller.done()
            }
        }
    }
}
