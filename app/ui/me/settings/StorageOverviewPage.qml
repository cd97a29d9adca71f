import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "存储空间": the account's cache by category against its 2 GiB limit, and clearing.
SettingsScaffold {
    id: page
    objectName: "storage-overview-page"
    required property StorageOverviewState controller
    property SettingsRoutes routes
    readonly property bool canLeave: controller.canLeave
    title: "存储空间"
    backEnabled: controller.canLeave
    onBack: if (page.routes && controller.canLeave) page.routes.close(page.controller)
    actions: Component {
        IconButton {
            objectName: "storage-refresh"
            iconName: "refresh"
            tooltip: "刷新"
            enabled: !page.controller.clearing
            onClicked: page.controller.reload()
        }
    }

    BusySpinner {
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 80
        width: 32
        height: 32
        visible: page.controller.loading
    }

    ColumnLayout {
        Layout.fillWidth: true
        visible: !page.controller.loading
        spacing: 0

        TransientNotice {
            objectName: "storage-error"
            Layout.fillWidth: true
            Layout.bottomMargin: 8
            message: page.controller.error
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 224
            radius: 24
            color: Theme.surfaceContainerLow
            StorageDonut {
                anchors.centerIn: parent
                width: 190
                height: 190
                state: page.controller
                arcs: page.controller.arcs
            }
            Column {
                anchors.centerIn: parent
                spacing: 2
                Text {
                    objectName: "storage-listed-size"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: page.controller.listedSize
                    font.family: Theme.titleLarge.font.family
                    font.pixelSize: 23
                    font.weight: Font.ExtraBold
                    color: Theme.text
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "可清理缓存"
                    font.pixelSize: 12
                    color: Theme.secondaryText
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 18
            Text {
                Layout.fillWidth: true
                text: "缓存进度"
                font: Theme.titleSmall.font
                color: Theme.text
            }
            Text {
                objectName: "storage-usage"
                text: page.controller.usageText
                font.pixelSize: 12
                color: Theme.secondaryText
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 8
            implicitHeight: 9
            radius: 4.5
            color: Theme.withAlpha(Theme.outlineVariant, 0.5)
            Rectangle {
                width: parent.width * page.controller.usageFraction
                height: parent.height
                radius: parent.radius
                color: Theme.brand
            }
        }
        Text {
            Layout.topMargin: 6
            text: "达到上限后会自动清理最久未使用的媒体缓存"
            font.pixelSize: 11
            color: Theme.secondaryText
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 18
            Text {
                Layout.fillWidth: true
                text: "历史缓存"
                font.family: Theme.titleMedium.font.family
                font.pixelSize: 17
                font.bold: true
                color: Theme.text
            }
            TextButton {
                objectName: "storage-browse-all"
                text: "浏览全部"
                enabled: !page.controller.clearing
                onClicked: if (page.routes) page.routes.open("storage-all")
            }
        }
        Text {
            Layout.topMargin: 6
            text: "存储使用"
            font.family: Theme.titleMedium.font.family
            font.pixelSize: 17
            font.bold: true
            color: Theme.text
        }
        Text {
            Layout.bottomMargin: 8
            text: page.controller.countText
            font.pixelSize: 12
            color: Theme.secondaryText
        }

        SettingsGroup {
            Layout.fillWidth: true
            Repeater {
                model: page.controller.categories
                delegate: SettingsRow {
                    id: line
                    required property int index
                    required property var model
                    objectName: "storage-category-" + model.category
                    iconName: model.icon
                    title: model.name
                    subtitle: model.subtitle
                    divider: index < 3
                    enabled: !page.controller.clearing && model.count > 0
                    trailing: Component {
                        Text {
                            text: line.model.size
                            font: Theme.bodySmall.font
                            color: Theme.secondaryText
                        }
                    }
                    onClicked: if (page.routes) page.routes.open("storage-" + model.category)
                    leading: Component {
                        CheckRow {
                            objectName: "storage-category-check-" + line.model.category
                            leftPadding: 24
                            checked: line.model.checked
                            enabled: line.enabled
                            onToggled: page.controller.toggleCategory(line.model.category)
                        }
                    }
                }
            }
        }

        FilledButton {
            objectName: "storage-clear-selected"
            Layout.fillWidth: true
            implicitHeight: 50
            text: page.controller.mainButtonText
            enabled: !page.controller.clearing && page.controller.selectedCount > 0
            onClicked: {
                confirmSelected.text = page.controller.confirmSelectedText()
                confirmSelected.open()
            }
        }
        Text {
            Layout.fillWidth: true
            Layout.topMargin: 10
            wrapMode: Text.Wrap
            text: "仅清理本账号的本机缓存。消息、草稿和待发送文件会保留；需要时可重新下载。"
            font.pixelSize: 12
            color: Theme.secondaryText
        }
        Flow {
            Layout.fillWidth: true
            Layout.topMargin: 6
            TextButton {
                objectName: "storage-clear-all"
                text: "清理全部可重新获取的缓存（含链接预览）"
                enabled: !page.controller.clearing
                onClicked: confirmAll.open()
            }
            TextButton {
                objectName: "storage-clear-avatars"
                text: "单独清理头像缓存"
                enabled: !page.controller.clearing
                onClicked: page.controller.clearAvatars()
            }
        }
        Text {
            objectName: "storage-kept"
            Layout.fillWidth: true
            visible: text.length > 0
            wrapMode: Text.Wrap
            text: page.controller.keptText
            font.pixelSize: 12
            color: Theme.secondaryText
        }
    }

    ConfirmDialog {
        id: confirmSelected
        objectName: "storage-confirm-selected"
        title: "清理选中的缓存？"
        actionText: "确认清理"
        onAccepted: page.controller.clearSelected()
    }
    ConfirmDialog {
        id: confirmAll
        objectName: "storage-confirm-all"
        title: "清理全部可重新获取的缓存？"
        text: "将清理图片、视频、文件缓存和链接预览。头像、消息、登录状态、草稿与待发送文件会保留。"
        actionText: "清理全部"
        onAccepted: page.controller.clearAll()
    }
}
