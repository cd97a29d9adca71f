import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// Asks the user to verify a device whose end-to-end identity key changed,
// with the old and new keys side by side to compare with the other device.
Popup {
    id: dialog
    objectName: "identity-review-dialog"
    required property ChatPageController controller
    readonly property var review: controller.identityReview

    parent: Overlay.overlay
    modal: true
    focus: true
    anchors.centerIn: parent
    width: Math.min(480, (parent ? parent.width : 480) - 48)
    height: Math.min(implicitHeight, (parent ? parent.height : implicitHeight) - 48)
    padding: 24
    // Only the buttons answer.
    closePolicy: Popup.CloseOnEscape
    Overlay.modal: DialogScrim {}
    background: DialogSurface {}

    contentItem: ColumnLayout {
        spacing: 14
        RowLayout {
            spacing: 10
            Icon {
                name: "gpp_maybe"
                size: 26
                color: Theme.error
            }
            Text {
                Layout.fillWidth: true
                text: "核实新的设备安全密钥"
                wrapMode: Text.Wrap
                font: Theme.titleLarge.font
                color: Theme.text
            }
        }
        Flickable {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: body.implicitHeight
            contentHeight: body.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ColumnLayout {
                id: body
                width: parent.width
                spacing: 12
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: dialog.review.own ? "你的另一台设备重新生成了端到端加密身份。"
                                            : "对方的设备重新生成了端到端加密身份。"
                    font: Theme.bodyMedium.font
                    color: Theme.text
                }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: keys.implicitHeight + 24
                    radius: 12
                    color: Theme.withAlpha(Theme.text, Theme.dark ? 0.05 : 0.03)
                    border.width: 1
                    border.color: Theme.withAlpha(Theme.outlineVariant, 0.7)
                    ColumnLayout {
                        id: keys
                        x: 14
                        y: 12
                        width: parent.width - 28
                        spacing: 4
                        Text {
                            objectName: "identity-review-device"
                            text: "设备 " + (dialog.review.device || "")
                            font.pixelSize: Theme.labelLarge.font.pixelSize
                            font.weight: Font.Bold
                            color: Theme.text
                        }
                        Text {
                            Layout.topMargin: 6
                            text: "原安全密钥"
                            font: Theme.labelSmall.font
                            color: Theme.secondaryText
                        }
                        TextEdit {
                            Layout.fillWidth: true
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            text: dialog.review.previousKey || ""
                            font.family: "monospace"
                            font.pixelSize: 11
                            color: Theme.text
                        }
                        Text {
                            Layout.topMargin: 6
                            text: "新安全密钥"
                            font: Theme.labelSmall.font
                            color: Theme.secondaryText
                        }
                        TextEdit {
                            objectName: "identity-review-new-key"
                            Layout.fillWidth: true
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            text: dialog.review.newKey || ""
                            font.family: "monospace"
                            font.pixelSize: 11
                            font.bold: true
                            color: Theme.tertiaryAccent
                        }
                    }
                }
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: "只有通过电话、视频或当面等可信方式确认这是本人操作后，才应继续。确认后会重置与该设备的加密会话；此前由旧设备发送且尚未解密的消息仍无法恢复。"
                    font: Theme.bodySmall.font
                    lineHeight: Theme.bodySmall.lineHeight
                    color: Theme.secondaryText
                }
            }
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            TextButton {
                text: "暂不处理"
                tone: Theme.secondaryText
                onClicked: dialog.close()
            }
            FilledButton {
                objectName: "identity-review-confirm"
                implicitHeight: 44
                text: "我已核实，继续"
                onClicked: {
                    dialog.close()
                    dialog.controller.acceptIdentityChange()
                }
            }
        }
    }
}
