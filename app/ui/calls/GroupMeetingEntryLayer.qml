import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The group meeting entry's confirmation sheet and its full-meeting dialog,
// over the whole window while the entry asks.
Item {
    id: layer
    property GroupMeetingEntry entry
    anchors.fill: parent

    Connections {
        target: layer.entry
        function onChanged() { layer.sync() }
    }
    Component.onCompleted: sync()

    function sync() {
        if (!entry) {
            return
        }
        if (entry.sheetOpen && !sheet.opened) {
            sheet.open()
        } else if (!entry.sheetOpen && sheet.opened) {
            sheet.close()
        }
        if (entry.fullDialogOpen && !full.opened) {
            full.open()
        } else if (!entry.fullDialogOpen && full.opened) {
            full.close()
        }
    }

    component InfoBox: Rectangle {
        id: box
        property string iconName
        property string text
        property color tone: Theme.secondaryText
        Layout.fillWidth: true
        implicitHeight: boxRow.implicitHeight + 24
        radius: 12
        color: Theme.withAlpha(box.tone, Theme.dark ? 0.14 : 0.07)
        RowLayout {
            id: boxRow
            anchors.fill: parent
            anchors.margins: 12
            spacing: 10
            Icon {
                Layout.alignment: Qt.AlignTop
                name: box.iconName
                size: 20
                color: box.tone
            }
            Text {
                Layout.fillWidth: true
                text: box.text
                wrapMode: Text.Wrap
                font: Theme.bodyMedium.font
                lineHeight: Theme.bodyMedium.lineHeight
                color: Theme.text
            }
        }
    }

    Popup {
        id: sheet
        objectName: "group-meeting-sheet"
        parent: Overlay.overlay
        modal: true
        focus: true
        x: ((parent ? parent.width : 0) - width) / 2
        y: (parent ? parent.height : 0) - height
        width: Math.min(parent ? parent.width : 560, 560)
        height: Math.min(implicitHeight, parent ? parent.height : implicitHeight)
        padding: 24
        topPadding: 12
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        // Closed any other way than by its button: the entry ends.
        onClosed: if (layer.entry && layer.entry.sheetOpen) layer.entry.dismiss()

        Overlay.modal: DialogScrim {}
        background: DialogSurface {}

        contentItem: ColumnLayout {
            spacing: 14
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 36
                implicitHeight: 4
                radius: 2
                color: Theme.withAlpha(Theme.secondaryText, 0.4)
                DragHandler {
                    target: null
                    yAxis.enabled: true
                    xAxis.enabled: false
                    onActiveChanged: if (!active && centroid.position.y - centroid.pressPosition.y > 40) sheet.close()
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                Rectangle {
                    Layout.preferredWidth: 48
                    Layout.preferredHeight: 48
                    radius: 14
                    color: Theme.brandContainer
                    Icon {
                        anchors.centerIn: parent
                        name: "groups"
                        size: 26
                        color: Theme.brand
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        objectName: "group-meeting-sheet-title"
                        text: layer.entry ? layer.entry.title : ""
                        font: Theme.titleLarge.font
                        color: Theme.text
                    }
                    Text {
                        Layout.fillWidth: true
                        text: layer.entry ? layer.entry.subtitle : ""
                        font: Theme.bodyMedium.font
                        color: Theme.secondaryText
                        elide: Text.ElideRight
                    }
                }
            }
            InfoBox {
                visible: layer.entry !== null && layer.entry.info.length > 0
                iconName: layer.entry && layer.entry.videoOffered ? "videocam" : "graphic_eq"
                text: layer.entry ? layer.entry.info : ""
                tone: Theme.brand
            }
            InfoBox {
                objectName: "meeting-locked-notice"
                visible: layer.entry !== null && layer.entry.locked
                iconName: "lock"
                text: "会议已锁定，暂时无法加入"
                tone: Theme.error
            }
            InfoBox {
                iconName: "mic_off"
                text: "入会默认禁麦、关闭摄像头。主持人邀请你上麦并同意后，才会解锁麦克风。"
            }
            FilledButton {
                objectName: "meeting-confirm-join"
                Layout.fillWidth: true
                Layout.topMargin: 4
                implicitHeight: 50
                iconName: "login"
                enabled: layer.entry !== null && !layer.entry.locked
                text: layer.entry ? layer.entry.confirmText : ""
                onClicked: layer.entry.confirm()
            }
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "不会向群成员弹出来电接听窗口"
                font: Theme.bodySmall.font
                color: Theme.secondaryText
            }
        }
    }

    Popup {
        id: full
        objectName: "meeting-full-dialog"
        parent: Overlay.overlay
        modal: true
        focus: true
        anchors.centerIn: parent
        width: Math.min(420, (parent ? parent.width : 420) - 48)
        padding: 24
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: if (layer.entry && layer.entry.fullDialogOpen) layer.entry.closeFullDialog(false)

        Overlay.modal: DialogScrim {}
        background: DialogSurface {}

        contentItem: ColumnLayout {
            spacing: 12
            Text {
                Layout.fillWidth: true
                text: "本场会议人数已满"
                font: Theme.titleLarge.font
                color: Theme.text
            }
            Text {
                objectName: "meeting-full-text"
                Layout.fillWidth: true
                text: layer.entry ? layer.entry.fullDialogText : ""
                wrapMode: Text.Wrap
                font: Theme.bodyMedium.font
                lineHeight: Theme.bodyMedium.lineHeight
                color: Theme.secondaryText
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Layout.topMargin: 8
                spacing: 8
                TextButton {
                    objectName: "meeting-full-close"
                    text: "知道了"
                    tone: Theme.secondaryText
                    onClicked: layer.entry.closeFullDialog(false)
                }
                FilledButton {
                    objectName: "meeting-full-expand"
                    visible: layer.entry !== null && layer.entry.mayExpand
                    implicitHeight: 44
                    text: "前往会议权益"
                    onClicked: layer.entry.closeFullDialog(true)
                }
            }
        }
    }
}
