import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Corvena.Ui

// "创建广告计划": the picture, the ad's words, its placement and budget, submitted
// for review. The checks run when the button is pressed, not while typing.
Rectangle {
    id: page
    required property AdvertisingCampaignFormState controller
    objectName: "advertising-campaign-form"
    color: Theme.background

    component FieldError: Text {
        property string message
        Layout.fillWidth: true
        visible: message !== ""
        text: message
        wrapMode: Text.Wrap
        font: Theme.bodySmall.font
        color: Theme.error
    }

    FileDialog {
        id: picker
        title: "选择图片"
        nameFilters: ["图片 (*.png *.jpg *.jpeg)"]
        currentFolder: DialogFolders.pictures
        onAccepted: page.controller.pickFile(selectedFile)
    }

    PageHeader {
        id: appBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "创建广告计划"
        scrolled: scroller.contentY > 0
        onBack: page.controller.leave()
    }

    Flickable {
        id: scroller
        objectName: "advertising-campaign-scroll"
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: column.implicitHeight + 32
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            y: 8
            width: Math.min(scroller.width - 40, 640)
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 12

            LinearProgress { Layout.fillWidth: true; visible: page.controller.loading }

            ColumnLayout {
                Layout.fillWidth: true
                visible: page.controller.configError !== ""
                TransientNotice { Layout.fillWidth: true; message: page.controller.configError }
                TextButton {
                    objectName: "advertising-config-retry"
                    text: "重试加载广告配置"
                    iconName: "refresh"
                    enabled: !page.controller.loading
                    onClicked: page.controller.reloadConfiguration()
                }
            }
            Text {
                Layout.fillWidth: true
                visible: page.controller.noPlacements
                text: "暂未开放广告位，可先填写内容，稍后重新加载配置。"
                wrapMode: Text.Wrap
                font: Theme.bodyMedium.font
                color: Theme.secondaryText
            }

            WalletPanel {
                Layout.fillWidth: true
                ColumnLayout {
                    width: parent.width
                    spacing: 6
                    Text { text: "让合适的人看见你"; font: Theme.titleMedium.font; color: Theme.text }
                    Text {
                        Layout.fillWidth: true
                        text: "图片建议 1200 × 675，JPG / PNG，最大10 MB。群组与助手为紧凑图片卡，动态与生态为信息流图文卡。前台至少50%可见持续2秒才计费，预加载、加载失败和未展示不计费；相同用户按展示频次规则控制。"
                        wrapMode: Text.Wrap
                        font: Theme.bodySmall.font
                        lineHeight: Theme.bodySmall.lineHeight
                        color: Theme.secondaryText
                    }
                }
            }

            // The picture, chosen in the file dialog or dragged from the file manager.
            Item {
                Layout.fillWidth: true
                implicitHeight: picture.implicitHeight
                ColumnLayout {
                    id: picture
                    width: parent.width
                    spacing: 12
                    TextButton {
                        objectName: "advertising-pick-image"
                        text: page.controller.hasImage ? "更换图片" : "选择图片"
                        iconName: "image"
                        enabled: !page.controller.submitting
                        onClicked: picker.open()
                    }
                    Image {
                        objectName: "advertising-image-preview"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 180
                        visible: page.controller.hasImage
                        source: page.controller.imageUrl
                        sourceSize.width: 1200
                        fillMode: Image.PreserveAspectCrop
                        asynchronous: true
                        clip: true
                    }
                }
                Rectangle {
                    anchors.fill: parent
                    anchors.margins: -4
                    visible: pictureDrop.containsDrag
                    radius: 12
                    color: Theme.withAlpha(Theme.brand, 0.06)
                    border.width: 1.5
                    border.color: Theme.brand
                }
                DropArea {
                    id: pictureDrop
                    objectName: "advertising-campaign-picture-drop"
                    anchors.fill: parent
                    onEntered: (drag) => { drag.accepted = drag.hasUrls && !page.controller.submitting }
                    onDropped: (drop) => { drop.accepted = page.controller.dropFiles(drop.urls) }
                }
            }

            FilledTextField {
                objectName: "advertising-title"
                Layout.fillWidth: true
                label: "标题"
                maximumLength: 80
                hasError: page.controller.titleError !== ""
                text: page.controller.title
                onTextEdited: page.controller.title = text
            }
            FieldError { message: page.controller.titleError }

            TextArea {
                objectName: "advertising-body"
                Layout.fillWidth: true
                Layout.preferredHeight: 96
                placeholderText: "广告说明"
                placeholderTextColor: Theme.secondaryText
                wrapMode: TextEdit.Wrap
                font: Theme.bodyLarge.font
                color: Theme.text
                text: page.controller.body
                onTextChanged: {
                    if (text.length > 500)
                        text = text.substring(0, 500)
                    if (text !== page.controller.body)
                        page.controller.body = text
                }
                background: Rectangle {
                    radius: 16
                    color: Theme.withAlpha(Theme.inputFill, Theme.inputFillOpacity)
                    border.width: 1
                    border.color: Theme.withAlpha(Theme.hairline, 0.5)
                }
            }

            FilledTextField {
                objectName: "advertising-target"
                Layout.fillWidth: true
                label: "目标链接（可选）"
                hasError: page.controller.targetError !== ""
                text: page.controller.target
                onTextEdited: page.controller.target = text
            }
            Text {
                Layout.fillWidth: true
                text: "不填则只展示图片；填写后用户可点击进入 HTTPS 页面"
                wrapMode: Text.Wrap
                font: Theme.bodySmall.font
                color: Theme.secondaryText
            }
            FieldError { message: page.controller.targetError }

            Text { text: "广告位"; font: Theme.titleSmall.font; color: Theme.text }
            Flow {
                objectName: "advertising-placements"
                Layout.fillWidth: true
                spacing: 8
                Repeater {
                    model: page.controller.placements
                    Rectangle {
                        id: chip
                        required property int index
                        required property var modelData
                        readonly property bool selected: page.controller.selectedIndex === index
                        objectName: "advertising-placement:" + modelData.name
                        implicitWidth: Math.min(chipText.implicitWidth + 28, column.width)
                        implicitHeight: 40
                        radius: 20
                        color: selected ? Theme.brandContainer : Theme.surface
                        border.width: selected ? 1.5 : 1
                        border.color: selected ? Theme.brand : Theme.withAlpha(Theme.outlineVariant, 0.6)
                        opacity: enabled ? 1 : 0.55
                        enabled: !page.controller.submitting && !page.controller.loading
                                 && page.controller.configError === ""
                        Text {
                            id: chipText
                            anchors.centerIn: parent
                            width: Math.min(implicitWidth, chip.width - 28)
                            text: chip.modelData.text
                            elide: Text.ElideRight
                            font: Theme.bodyMedium.font
                            color: chip.selected ? Theme.brand : Theme.text
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: page.controller.selectPlacement(chip.index)
                        }
                    }
                }
            }
            FieldError { message: page.controller.placementError }

            FilledTextField {
                objectName: "advertising-budget"
                Layout.fillWidth: true
                label: "计划预算（金币）"
                inputMethodHints: Qt.ImhFormattedNumbersOnly
                hasError: page.controller.budgetError !== ""
                text: page.controller.budget
                onTextEdited: page.controller.budget = text
            }
            FieldError { message: page.controller.budgetError }
            Text {
                Layout.fillWidth: true
                text: "预算从可用金币中预留，按有效曝光扣除。停止投放后，未消耗金币自动退回可用余额。"
                wrapMode: Text.Wrap
                font: Theme.bodySmall.font
                color: Theme.secondaryText
            }

            LinearProgress {
                Layout.fillWidth: true
                visible: page.controller.submitting
                value: page.controller.progress
            }
            TransientNotice { Layout.fillWidth: true; message: page.controller.notice }

            FilledButton {
                objectName: "advertising-submit"
                Layout.fillWidth: true
                text: page.controller.submitLabel
                enabled: page.controller.submitEnabled
                loading: page.controller.submitting
                onClicked: page.controller.submit()
            }
        }
    }
}
