import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The entries of one cache category (or of all), with selection and clearing.
Rectangle {
    id: page
    objectName: "storage-category-page"
    required property StorageCategoryState controller
    property SettingsRoutes routes
    readonly property bool canLeave: controller.canLeave
    color: Theme.background

    PageHeader {
        id: header
        anchors.left: parent.left
        anchors.right: selectAll.left
        anchors.top: parent.top
        anchors.topMargin: 4
        title: page.controller.title
        backEnabled: page.controller.canLeave
        scrolled: list.contentY > 0
        onBack: if (page.routes && page.controller.canLeave) page.routes.close(page.controller)
    }
    TextButton {
        id: selectAll
        objectName: "storage-select-all"
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: header.verticalCenter
        text: page.controller.selectAllText
        enabled: page.controller.canSelectAll
        onClicked: page.controller.toggleAll()
    }

    BusySpinner {
        anchors.centerIn: parent
        width: 32
        height: 32
        visible: page.controller.loading
    }

    ColumnLayout {
        id: body
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottomMargin: 16
        width: Math.min(parent.width - 32, 680)
        visible: !page.controller.loading
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            visible: page.controller.error.length > 0
            TransientNotice {
                Layout.fillWidth: true
                message: page.controller.error
            }
            TextButton {
                objectName: "storage-category-retry"
                text: "重试"
                onClicked: page.controller.reload()
            }
        }
        Text {
            objectName: "storage-category-summary"
            text: page.controller.summary
            font: Theme.bodySmall.font
            color: Theme.secondaryText
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Text {
                anchors.centerIn: parent
                visible: list.count === 0
                text: "暂无可清理的缓存"
                font: Theme.bodyMedium.font
                color: Theme.secondaryText
            }
            ListView {
                id: list
                anchors.fill: parent
                clip: true
                model: page.controller.entries
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                delegate: Item {
                    id: entry
                    required property int index
                    required property var model
                    objectName: "storage-entry-" + index
                    width: ListView.view.width
                    height: 64
                    RowLayout {
                        anchors.fill: parent
                        spacing: 12
                        CheckRow {
                            objectName: "storage-entry-check-" + entry.index
                            leftPadding: 24
                            checked: entry.model.selected
                            enabled: !page.controller.clearing
                            onToggled: page.controller.setSelected(entry.model.key, checked)
                        }
                        Rectangle {
                            implicitWidth: 44
                            implicitHeight: 44
                            radius: 8
                            clip: true
                            color: Theme.surfaceContainerLow
                            Image {
                                anchors.fill: parent
                                visible: entry.model.preview.length > 0
                                source: entry.model.preview.length > 0 ? "file:" + entry.model.preview : ""
                                sourceSize.width: 120
                                fillMode: Image.PreserveAspectCrop
                                asynchronous: true
                            }
                            Icon {
                                anchors.centerIn: parent
                                visible: entry.model.preview.length === 0
                                name: entry.model.category === 0 ? "movie" : entry.model.category === 1 ? "image"
                                    : entry.model.category === 2 ? "description" : "auto_awesome"
                                size: 22
                                color: entry.model.category === 0 ? Theme.brand : page.controller.categoryColour(entry.model.category)
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                Layout.fillWidth: true
                                text: entry.model.name
                                maximumLineCount: 2
                                wrapMode: Text.WrapAnywhere
                                elide: Text.ElideRight
                                font: Theme.bodyMedium.font
                                color: Theme.text
                            }
                            Text {
                                text: entry.model.detail
                                font: Theme.bodySmall.font
                                color: Theme.secondaryText
                            }
                        }
                    }
                    Rectangle {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.leftMargin: 60
                        anchors.bottom: parent.bottom
                        height: 0.6
                        color: Theme.outlineVariant
                    }
                }
            }
        }
        FilledButton {
            objectName: "storage-category-clear"
            Layout.fillWidth: true
            implicitHeight: 50
            text: page.controller.clearText
            enabled: !page.controller.clearing && page.controller.selectedCount > 0
            onClicked: {
                confirm.text = page.controller.confirmSelectedText()
                confirm.open()
            }
        }
    }

    ConfirmDialog {
        id: confirm
        objectName: "storage-category-confirm"
        title: "清理选中的缓存？"
        actionText: "确认清理"
        onAccepted: page.controller.clearSelected()
    }
}
