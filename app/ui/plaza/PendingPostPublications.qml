import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The queued post publications above the feed, one card each, with their
// progress, errors and the actions their state allows. Every rule is
// PendingPublicationsState's; this view asks the dialogs it names.
Item {
    id: pending
    property var repository: null
    readonly property PendingPublicationsState controller: listState
    signal composerRequested()
    // A queued post went up.
    signal published()
    implicitHeight: listState.shown ? column.implicitHeight + 16 : 0
    visible: listState.shown

    PendingPublicationsState {
        id: listState
        repository: pending.repository
        onConfirmRequested: (kind, key) => {
            confirm.kind = kind
            confirm.key = key
            confirm.open()
        }
        onComposerRequested: pending.composerRequested()
        onPublished: pending.published()
    }

    ColumnLayout {
        id: column
        x: 16
        y: 8
        width: pending.width - 32
        spacing: 8

        Text {
            objectName: "pending-notice"
            Layout.fillWidth: true
            visible: listState.notice.length > 0
            text: listState.notice
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font: Theme.bodySmall.font
            color: Theme.secondaryText
        }
        TextButton {
            objectName: "pending-retry-restore"
            Layout.alignment: Qt.AlignHCenter
            visible: listState.restoreFailed
            text: "重新读取待发布任务"
            iconName: "refresh"
            onClicked: listState.retryRestore()
        }

        Repeater {
            model: listState
            delegate: Rectangle {
                id: card
                required property string key
                required property string label
                required property string body
                required property int mediaCount
                required property bool hasVideo
                required property string status
                required property bool showProgress
                required property real progress
                required property string bytes
                required property bool expandable
                required property bool expanded
                required property var mediaRows
                required property string error
                required property bool commitStarted
                required property string runLabel
                required property string runIcon
                required property var menu
                objectName: "pending-" + key
                Layout.fillWidth: true
                implicitHeight: cardColumn.implicitHeight + 24
                radius: 16
                color: Theme.surface
                border.width: 0.75
                border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)

                ColumnLayout {
                    id: cardColumn
                    x: 12
                    y: 12
                    width: card.width - 24
                    spacing: 6

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        Rectangle {
                            readonly property real side: card.mediaCount > 0 ? 44 : 36
                            Layout.preferredWidth: side
                            Layout.preferredHeight: side
                            radius: card.mediaCount > 0 ? 10 : 18
                            color: Theme.withAlpha(Theme.brand, Theme.dark ? 0.18 : 0.1)
                            Icon {
                                anchors.centerIn: parent
                                size: 20
                                color: Theme.brand
                                name: card.mediaCount > 0 ? (card.hasVideo ? "movie" : "image")
                                    : card.status === "paused" ? "pause" : card.status === "cancelled" ? "drafts" : "cloud_upload"
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                objectName: "pending-label"
                                Layout.fillWidth: true
                                text: card.label
                                font: Theme.labelLarge.font
                                color: Theme.brand
                            }
                            Text {
                                Layout.fillWidth: true
                                text: card.body
                                maximumLineCount: 2
                                wrapMode: Text.Wrap
                                elide: Text.ElideRight
                                font: Theme.bodyMedium.font
                                color: Theme.text
                            }
                        }
                        IconButton {
                            id: menuButton
                            objectName: "pending-menu-" + card.key
                            visible: card.menu.length > 0
                            enabled: !listState.busy
                            iconName: "more_horiz"
                            tooltip: "待发布操作"
                            onClicked: cardMenu.popup(menuButton, 0, menuButton.height)
                            PopupMenu {
                                id: cardMenu
                                Instantiator {
                                    model: card.menu
                                    delegate: PopupMenuItem {
                                        required property var modelData
                                        objectName: "pending-menu-" + modelData.value
                                        text: modelData.label
                                        onTriggered: listState.choose(card.key, modelData.value)
                                    }
                                    onObjectAdded: (index, object) => cardMenu.insertItem(index, object)
                                    onObjectRemoved: (index, object) => cardMenu.removeItem(object)
                                }
                            }
                        }
                    }

                    LinearProgress {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 3
                        visible: card.showProgress
                        value: card.progress
                    }
                    Text {
                        objectName: "pending-bytes"
                        visible: card.showProgress
                        text: card.bytes
                        font: Theme.bodySmall.font
                        color: Theme.secondaryText
                    }
                    TextButton {
                        objectName: "pending-toggle-" + card.key
                        visible: card.expandable
                        implicitHeight: 32
                        leftPadding: 4
                        text: card.expanded ? "收起媒体进度" : "查看各媒体进度"
                        iconName: card.expanded ? "expand_less" : "expand_more"
                        onClicked: listState.toggleMedia(card.key)
                    }
                    Repeater {
                        model: card.expanded ? card.mediaRows : []
                        delegate: RowLayout {
                            required property var modelData
                            Layout.fillWidth: true
                            spacing: 8
                            Icon { name: modelData.icon; size: 16; color: Theme.secondaryText }
                            Text { Layout.fillWidth: true; text: modelData.title; font: Theme.bodySmall.font; color: Theme.text }
                            Text { text: modelData.state; font: Theme.bodySmall.font; color: modelData.uploaded ? Theme.brand : Theme.secondaryText }
                        }
                    }
                    Text {
                        objectName: "pending-error"
                        Layout.fillWidth: true
                        visible: card.error.length > 0
                        text: card.error
                        maximumLineCount: 3
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        font: Theme.bodySmall.font
                        color: Theme.error
                    }
                    Text {
                        Layout.fillWidth: true
                        visible: card.commitStarted
                        text: "正在核对同一次发布请求，确认期间不重复提交。"
                        wrapMode: Text.Wrap
                        font: Theme.bodySmall.font
                        color: Theme.secondaryText
                    }
                    RowLayout {
                        Layout.alignment: Qt.AlignRight
                        visible: card.runLabel.length > 0
                        spacing: 4
                        TextButton {
                            objectName: "pending-run-" + card.key
                            implicitHeight: 36
                            enabled: !listState.busy
                            text: card.runLabel
                            iconName: card.runIcon
                            onClicked: listState.run(card.key)
                        }
                    }
                }
            }
        }
    }

    ConfirmDialog {
        id: confirm
        objectName: "pending-confirm"
        property string kind
        property string key
        title: kind === "cancel" ? "取消这条动态的发布？" : kind === "remove" ? "删除这份待发布草稿？" : "已有另一份编辑草稿"
        text: kind === "cancel" ? "不会创建新的动态。已上传媒体可能继续处理，文字和原片仍留在待发布草稿中。"
            : kind === "remove" ? "文字和仅由此草稿使用的本地媒体将删除，无法恢复。"
            : "继续编辑这条待发布动态会替换当前编辑草稿。你也可以先返回保存当前内容。"
        cancelText: kind === "cancel" ? "继续发布" : kind === "remove" ? "保留" : "保留当前草稿"
        actionText: kind === "cancel" ? "取消发布" : kind === "remove" ? "删除草稿" : "替换并编辑"
        onAccepted: listState.confirm(kind, key, true)
    }
}
