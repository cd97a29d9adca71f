import QtQuick
import QtQuick.Controls
import Corvena.Ui

// The warning before a web address outside the service opens: the host, the
// warning, the whole address (selectable, scrolling past 100 px), "取消" and
// "继续打开".
Item {
    id: dialog
    required property ExternalLinkConfirmation confirmation
    objectName: "external-link-dialog"
    visible: confirmation.open
    anchors.fill: parent
    z: 20

    DialogScrim {
        anchors.fill: parent
        TapHandler { onTapped: dialog.confirmation.answer(false) }
    }
    Keys.onEscapePressed: dialog.confirmation.answer(false)
    focus: visible
    DialogSurface {
        anchors.centerIn: parent
        width: Math.min(420, parent.width - 48)
        height: body.implicitHeight + 48
        Column {
            id: body
            x: 24
            y: 24
            width: parent.width - 48
            spacing: 12
            Icon {
                name: "open_in_new"
                size: 28
                color: Theme.brand
            }
            Text {
                text: "即将打开第三方网站"
                font: Theme.titleMedium.font
                color: Theme.text
            }
            Text {
                objectName: "external-link-host"
                width: parent.width
                text: dialog.confirmation.host
                font: Theme.titleSmall.font
                color: Theme.text
                elide: Text.ElideMiddle
            }
            Text {
                width: parent.width
                text: "此网站由第三方提供，Corvena 无法保证其安全性。请谨慎提供个人信息或进行付款。是否继续打开？"
                font: Theme.bodyMedium.font
                color: Theme.secondaryText
                wrapMode: Text.Wrap
            }
            Rectangle {
                width: parent.width
                height: Math.min(100, address.implicitHeight + 16)
                radius: 10
                color: Theme.inputFill
                clip: true
                Flickable {
                    anchors.fill: parent
                    anchors.margins: 8
                    contentHeight: address.implicitHeight
                    TextEdit {
                        id: address
                        objectName: "external-link-address"
                        width: parent.width
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.WrapAnywhere
                        text: dialog.confirmation.address
                        font: Theme.bodySmall.font
                        color: Theme.text
                    }
                }
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                TextButton {
                    objectName: "external-link-cancel"
                    text: "取消"
                    onClicked: dialog.confirmation.answer(false)
                }
                FilledButton {
                    objectName: "external-link-open"
                    text: "继续打开"
                    onClicked: dialog.confirmation.answer(true)
                }
            }
        }
    }
}
