import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "内容与反馈": the media decisions and the filed reports in two tabs, each
// keeping its list while the other is shown. Every rule is the lists'.
Rectangle {
    id: page
    objectName: "content-feedback-page"
    required property ContentFeedbackState controller
    property SettingsRoutes routes
    readonly property bool canLeave: true
    color: Theme.background

    PageHeader {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 4
        title: "内容与反馈"
        onBack: page.controller.leave()
    }

    MorvalenSlidingSegment {
        id: tabs
        objectName: "content-feedback-tabs"
        anchors.top: header.bottom
        anchors.topMargin: 4
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(page.width - 32, 680)
        labels: ["媒体处理", "举报记录"]
        selectedIndex: page.controller.tab
        onChanged: (index) => page.controller.selectTab(index)
    }

    StackLayout {
        anchors.top: tabs.bottom
        anchors.topMargin: 12
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(page.width - 32, 680)
        currentIndex: page.controller.tab
        FeedbackList {
            list: page.controller.mediaList
            controller: page.controller
            intro: "媒体的处理原因与复核进度。审核结果也会发往官方通知助手。"
            emptyText: "暂无媒体处理记录"
        }
        FeedbackList {
            list: page.controller.reportList
            controller: page.controller
            intro: "最近100条举报记录。举报者身份不会向被举报者公开。"
            emptyText: "暂无举报记录"
        }
    }

    // The details of a media decision.
    Popup {
        id: detailDialog
        objectName: "media-review-detail"
        property var detail: ({})
        property string recordId
        modal: true
        focus: true
        parent: Overlay.overlay
        anchors.centerIn: Overlay.overlay
        width: Math.min(420, (parent ? parent.width : 420) - 48)
        height: Math.min(implicitHeight, (parent ? parent.height : 600) - 64)
        padding: 24
        Overlay.modal: DialogScrim {}
        background: DialogSurface {}
        contentItem: Flickable {
            clip: true
            implicitHeight: detailColumn.implicitHeight
            contentHeight: detailColumn.implicitHeight
            ColumnLayout {
                id: detailColumn
                width: parent.width
                spacing: 10
                Text {
                    Layout.fillWidth: true
                    text: detailDialog.detail.title || ""
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font: Theme.titleLarge.font
                    color: Theme.text
                }
                Text {
                    text: "处理原因"
                    font: Theme.labelLarge.font
                    color: Theme.text
                }
                Text {
                    Layout.fillWidth: true
                    text: detailDialog.detail.reason || ""
                    wrapMode: Text.Wrap
                    font: Theme.bodyMedium.font
                    color: Theme.secondaryText
                }
                Text {
                    Layout.fillWidth: true
                    text: detailDialog.detail.time || ""
                    font: Theme.bodySmall.font
                    color: Theme.secondaryText
                }
                Text {
                    visible: detailDialog.detail.historical === true
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: "这是一条历史记录，媒体已有新的处理决定。"
                    font: Theme.bodySmall.font
                    color: Theme.error
                }
                Rectangle {
                    visible: (detailDialog.detail.appeal || []).length > 0
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
                }
                Repeater {
                    model: detailDialog.detail.appeal || []
                    delegate: Text {
                        required property string modelData
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: modelData
                        font: Theme.bodySmall.font
                        color: Theme.secondaryText
                    }
                }
                RowLayout {
                    Layout.alignment: Qt.AlignRight
                    Layout.topMargin: 8
                    spacing: 8
                    TextButton {
                        objectName: "media-review-detail-close"
                        text: "关闭"
                        tone: Theme.secondaryText
                        onClicked: detailDialog.close()
                    }
                    FilledButton {
                        objectName: "media-review-appeal"
                        visible: detailDialog.detail.canAppeal === true
                        implicitHeight: 44
                        text: "申请复核"
                        onClicked: {
                            detailDialog.close()
                            page.controller.openAppeal(detailDialog.recordId)
                        }
                    }
                }
            }
        }
    }

    Connections {
        target: page.controller
        function onDetailRequested(recordId, detail) {
            detailDialog.recordId = recordId
            detailDialog.detail = detail
            detailDialog.open()
        }
        function onAppealChanged() {
            if (page.controller.appeal !== null)
                appealDialog.open()
            else
                appealDialog.close()
        }
    }

    Popup {
        id: appealDialog
        objectName: "media-appeal-dialog"
        modal: true
        focus: true
        parent: Overlay.overlay
        anchors.centerIn: Overlay.overlay
        width: Math.min(420, (parent ? parent.width : 420) - 48)
        padding: 24
        closePolicy: Popup.NoAutoClose
        Overlay.modal: DialogScrim {}
        background: DialogSurface {}
        contentItem: Loader {
            active: page.controller.appeal !== null
            sourceComponent: AppealForm {
                appeal: page.controller.appeal
            }
        }
    }
}
