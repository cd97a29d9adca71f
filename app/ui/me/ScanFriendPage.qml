import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Corvena.Ui

// "扫一扫": the viewfinder, the picture, clipboard and link ways in, and the
// questions a code asks; or the user's own contact card.
SettingsScaffold {
    id: page
    objectName: "scan-friend-page"
    required property ScanFriendPageState controller
    property ContactCardState card
    title: page.controller.title
    maxWidth: 460
    onBack: page.controller.close()
    actions: Component {
        TextButton {
            objectName: "scan-card-switch"
            visible: page.controller.cardOffered
            enabled: !page.controller.busy && !page.controller.decoding
            text: page.controller.cardShown ? "扫一扫" : "我的名片"
            onClicked: page.controller.flipCard()
        }
    }

    FileDialog {
        id: picker
        title: "相册"
        nameFilters: ["图片 (*.png *.jpg *.jpeg *.bmp *.webp)"]
        currentFolder: DialogFolders.pictures
        onAccepted: page.controller.pickedImage(selectedFile)
        onRejected: page.controller.pickedImage("")
    }
    Connections {
        target: page.controller
        function onPickImageRequested() { picker.open() }
    }

    MyContactCard {
        visible: page.controller.cardShown && page.card !== null
        Layout.fillWidth: true
        controller: page.card
    }

    ColumnLayout {
        visible: !page.controller.cardShown
        Layout.fillWidth: true
        spacing: 14
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "认识新的朋友"
            font.family: Theme.titleLarge.font.family
            font.pixelSize: 20
            font.weight: Font.Bold
            color: Theme.text
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "将 Corvena 二维码放入框内，或从相册选择"
            font: Theme.bodyMedium.font
            color: Theme.secondaryText
        }
        Rectangle {
            objectName: "scan-viewfinder"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Math.min(page.width - 64, 300)
            Layout.preferredHeight: Layout.preferredWidth
            radius: 24
            color: Theme.dark ? "#0E1116" : "#1C2230"
            clip: true
            Rectangle {
                anchors.fill: parent
                anchors.margins: 34
                radius: 16
                color: drop.containsDrag ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
                border.width: drop.containsDrag ? 3 : 2
                border.color: Qt.rgba(1, 1, 1, 0.8)
            }
            // A picture dragged from the file manager is read like one picked.
            DropArea {
                id: drop
                objectName: "scan-drop"
                anchors.fill: parent
                enabled: !page.controller.busy && !page.controller.decoding
                onEntered: (drag) => { drag.accepted = drag.hasUrls }
                onDropped: (event) => {
                    if (event.urls.length > 0)
                        page.controller.dropImage(event.urls[0])
                    event.accepted = true
                }
            }
            Text {
                objectName: "scan-camera-unavailable"
                visible: page.controller.cameraFailed && !page.controller.busy && !page.controller.decoding
                anchors.centerIn: parent
                width: parent.width - 96
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: page.controller.cameraUnavailableText
                font: Theme.bodyMedium.font
                color: "white"
            }
            BusySpinner {
                anchors.centerIn: parent
                visible: page.controller.busy || page.controller.decoding
            }
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 8
            IconButton {
                objectName: "scan-torch"
                iconName: "flashlight_on"
                tooltip: "补光灯"
                enabled: !page.controller.busy && !page.controller.decoding && page.controller.cameraRunning
                onClicked: page.controller.toggleTorch()
            }
            TextButton {
                objectName: "scan-from-gallery"
                text: "相册"
                iconName: "photo_library"
                enabled: !page.controller.busy && !page.controller.decoding
                onClicked: page.controller.fromGallery()
            }
            TextButton {
                objectName: "scan-paste"
                text: "粘贴链接"
                iconName: "content_paste"
                enabled: !page.controller.busy && !page.controller.decoding
                onClicked: page.controller.paste()
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            FilledTextField {
                id: field
                objectName: "scan-link-field"
                Layout.fillWidth: true
                label: "https://corvena.app/用户名"
                leadingIcon: "link"
                inputMethodHints: Qt.ImhUrlCharactersOnly
                enabled: !page.controller.busy && !page.controller.decoding
                text: page.controller.linkText
                onTextEdited: page.controller.linkText = text
                onAccepted: page.controller.submit()
            }
            IconButton {
                objectName: "scan-link-go"
                iconName: "arrow_forward"
                tooltip: "打开"
                enabled: !page.controller.busy && !page.controller.decoding
                onClicked: page.controller.submit()
            }
        }
        TransientNotice {
            objectName: "scan-error"
            Layout.fillWidth: true
            message: page.controller.error
        }
    }

    // Two codes or more in a picture.
    Popup {
        objectName: "scan-choices"
        parent: Overlay.overlay
        modal: true
        x: (parent.width - width) / 2
        y: parent.height - implicitHeight
        width: Math.min(parent.width, 520)
        height: implicitHeight
        padding: 16
        visible: page.controller.choices.length > 0
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: page.controller.choose(-1)
        Overlay.modal: DialogScrim {}
        background: DialogSurface { radius: 24 }
        contentItem: ColumnLayout {
            spacing: 6
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 36
                implicitHeight: 4
                radius: 2
                color: Theme.outlineVariant
            }
            Text {
                Layout.topMargin: 8
                text: "选择要打开的二维码"
                font: Theme.titleMedium.font
                color: Theme.text
            }
            // A positioner, not the layout: the rows come and go with each
            // picture, and a layout kept stale rows to lay out on a resize.
            Column {
                Layout.fillWidth: true
                Repeater {
                    model: page.controller.choices
                    delegate: SettingsRow {
                        required property var modelData
                        required property int index
                        objectName: "scan-choice-" + index
                        width: parent.width
                        iconName: "qr_code_2"
                        title: modelData.title
                        subtitle: modelData.code
                        chevron: false
                        onClicked: page.controller.choose(index)
                    }
                }
            }
        }
    }

    ConfirmDialog {
        objectName: "scan-login-question"
        parent: Overlay.overlay
        visible: page.controller.loginQuestion.length > 0
        title: "确认登录 Corvena 电脑端？"
        text: page.controller.loginQuestion
        actionText: "确认登录"
        onAccepted: page.controller.answerLogin(1)
        // Runs after an accept, which has answered already.
        onClosed: Qt.callLater(() => page.controller.answerLogin(-1))
    }
    ConfirmDialog {
        objectName: "scan-login-approved"
        parent: Overlay.overlay
        visible: page.controller.loginApproved
        title: "电脑登录已确认"
        text: "Windows 端会自动完成登录。如非本人操作，请立即在设置中退出其他设备。"
        cancelText: ""
        actionText: "完成"
        onClosed: page.controller.dismissApproved()
    }
}
