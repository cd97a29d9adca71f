import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// What "更多" opens on another user's profile: the action panel, the remark
// sheet and the block question. Every rule is ProfileUserActions'.
Item {
    id: layer
    required property ProfileUserActions actions
    anchors.fill: parent

    Connections {
        target: layer.actions
        function onChanged() {
            if (layer.actions.panelOpen && !panel.opened) panel.open()
            if (layer.actions.remarkOpen && !remark.opened) remark.open()
            if (!layer.actions.remarkOpen && remark.opened) remark.close()
            if (layer.actions.blockQuestionOpen && !blockDialog.opened) blockDialog.open()
        }
    }

    component ActionRow: ItemDelegate {
        id: row
        property string iconName
        property color tone: Theme.text
        Layout.fillWidth: true
        implicitHeight: 48
        background: Rectangle {
            radius: 12
            color: row.hovered ? Theme.withAlpha(Theme.text, Theme.hoverOpacity) : "transparent"
        }
        contentItem: RowLayout {
            spacing: 12
            Icon { name: row.iconName; size: 20; color: row.tone }
            Text {
                Layout.fillWidth: true
                text: row.text
                font: Theme.bodyLarge.font
                color: row.tone
            }
            Icon { name: "chevron_right"; size: 18; color: Theme.secondaryText }
        }
    }

    Popup {
        id: panel
        objectName: "profile-actions-panel"
        x: layer.width - width - 16
        y: 64
        width: 336
        padding: 10
        modal: false
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        background: DialogSurface {}
        onClosed: Qt.callLater(() => layer.actions.choose(""))
        contentItem: ColumnLayout {
            spacing: 2
            Text {
                Layout.fillWidth: true
                Layout.margins: 8
                text: layer.actions.name
                elide: Text.ElideRight
                font: Theme.titleMedium.font
                color: Theme.text
            }
            ActionRow {
                objectName: "profile-action-remark"
                text: layer.actions.remarkLabel
                iconName: "edit"
                onClicked: { layer.actions.choose("remark"); panel.close() }
            }
            ActionRow {
                objectName: "profile-action-report"
                visible: layer.actions.reportAvailable
                text: "举报"
                iconName: "flag"
                onClicked: { layer.actions.choose("report"); panel.close() }
            }
            ActionRow {
                objectName: "profile-action-block"
                text: layer.actions.blockLabel
                iconName: "block"
                tone: Theme.error
                onClicked: { layer.actions.choose("block"); panel.close() }
            }
        }
    }

    Popup {
        id: remark
        objectName: "profile-remark-sheet"
        modal: true
        anchors.centerIn: Overlay.overlay
        width: Math.min(440, layer.width - 32)
        padding: 22
        closePolicy: layer.actions.savingRemark ? Popup.NoAutoClose : Popup.CloseOnEscape | Popup.CloseOnPressOutside
        Overlay.modal: DialogScrim {}
        background: DialogSurface {}
        onOpened: { remarkField.text = layer.actions.remarkText; remarkField.forceActiveFocus() }
        onClosed: layer.actions.closeRemark()
        contentItem: ColumnLayout {
            spacing: 12
            Text {
                text: "设置备注"
                font: Theme.titleLarge.font
                color: Theme.text
            }
            Text {
                Layout.fillWidth: true
                text: "仅自己可见，留空即可恢复显示原昵称。"
                wrapMode: Text.Wrap
                font: Theme.bodyMedium.font
                color: Theme.secondaryText
            }
            FilledTextField {
                id: remarkField
                objectName: "profile-remark-field"
                Layout.fillWidth: true
                label: "备注名称"
                placeholderText: layer.actions.remarkHint
                maximumLength: 50
                enabled: !layer.actions.savingRemark
                onAccepted: layer.actions.saveRemark(text)
            }
            Text {
                objectName: "profile-remark-error"
                visible: layer.actions.remarkError.length > 0
                text: layer.actions.remarkError
                font: Theme.bodySmall.font
                color: Theme.error
            }
            FilledButton {
                objectName: "profile-remark-save"
                Layout.fillWidth: true
                implicitHeight: 48
                text: "保存备注"
                loading: layer.actions.savingRemark
                enabled: !layer.actions.savingRemark
                onClicked: layer.actions.saveRemark(remarkField.text)
            }
        }
    }

    ConfirmDialog {
        id: blockDialog
        objectName: "profile-block-dialog"
        title: layer.actions.blockTitle
        text: layer.actions.blockText
        actionText: layer.actions.blockLabel
        actionTone: Theme.error
        onAccepted: layer.actions.answerBlock(true)
        onClosed: Qt.callLater(() => layer.actions.answerBlock(false))
    }
}
