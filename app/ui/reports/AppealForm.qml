import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "申请媒体复核": the reason and the pending state of an earlier attempt.
ColumnLayout {
    id: form
    required property AppealDialogState appeal
    spacing: 12

    Text {
        Layout.fillWidth: true
        text: "申请媒体复核"
        font: Theme.titleLarge.font
        color: Theme.text
    }
    Text {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: "请说明你认为需要重新审核的原因。复核不会自动解除当前限制。"
        font: Theme.bodyMedium.font
        color: Theme.secondaryText
    }
    BusySpinner {
        visible: form.appeal.restoring
        Layout.alignment: Qt.AlignHCenter
        width: 24
        height: 24
    }
    Rectangle {
        visible: !form.appeal.restoring
        Layout.fillWidth: true
        implicitHeight: 130
        radius: 15
        color: Theme.surfaceContainerLow
        border.width: reason.activeFocus ? 1 : 0
        border.color: Theme.withAlpha(Theme.brand, 0.5)
        TextArea {
            id: reason
            objectName: "media-appeal-reason"
            anchors.fill: parent
            placeholderText: "说明原始内容、用途或可能的误判原因"
            wrapMode: TextEdit.Wrap
            font: Theme.bodyMedium.font
            color: Theme.text
            placeholderTextColor: Theme.secondaryText
            background: null
            enabled: form.appeal.editable
            text: form.appeal.reason
            onTextChanged: if (text !== form.appeal.reason) form.appeal.reason = text
        }
    }
    Text {
        visible: !form.appeal.restoring
        Layout.alignment: Qt.AlignRight
        text: form.appeal.counter
        font: Theme.labelSmall.font
        color: Theme.secondaryText
    }
    Text {
        visible: form.appeal.uncertain
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: "正在确认原申请结果；重试会使用原请求，不会重复提交。你也可以返回刷新处理记录。"
        font: Theme.bodySmall.font
        color: Theme.secondaryText
    }
    Text {
        objectName: "media-appeal-error"
        visible: form.appeal.error.length > 0
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: form.appeal.error
        font: Theme.bodySmall.font
        color: Theme.error
    }
    RowLayout {
        Layout.alignment: Qt.AlignRight
        spacing: 8
        TextButton {
            objectName: "media-appeal-back"
            text: "返回"
            tone: Theme.secondaryText
            enabled: !form.appeal.submitting
            onClicked: form.appeal.back()
        }
        FilledButton {
            objectName: "media-appeal-submit"
            implicitHeight: 44
            text: form.appeal.actionLabel
            enabled: form.appeal.canSubmit
            onClicked: form.appeal.send()
        }
    }
}
