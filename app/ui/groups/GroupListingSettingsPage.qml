import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "群组公域展示": whether the group shows in the public directory.
Rectangle {
    id: page
    objectName: "group-listing-page"
    required property GroupListingState controller
    color: Theme.background

    Component.onDestruction: controller.close()

    PageHeader {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 4
        title: "群组公域展示"
        onBack: page.controller.closeRequested()
    }

    Flickable {
        id: flick
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: body.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: body
            x: (flick.width - width) / 2
            y: 8
            width: Math.min(flick.width - 32, 680)
            spacing: 14

            Item {
                Layout.fillWidth: true
                implicitHeight: 2
                LinearProgress {
                    anchors.fill: parent
                    visible: page.controller.loading
                }
            }
            TextButton {
                objectName: "group-listing-retry"
                visible: page.controller.error.length > 0
                text: page.controller.error + " · 重试"
                tone: Theme.error
                enabled: !page.controller.loading
                onClicked: page.controller.reload()
            }
            GroupSettingsSection {
                Layout.fillWidth: true
                GroupSwitchRow {
                    objectName: "group-listing-switch"
                    Layout.fillWidth: true
                    label: "在发现群组中展示"
                    subtitle: page.controller.subtitle
                    on: page.controller.enabled
                    actionable: page.controller.switchable
                    onSwitched: (value) => page.controller.setListed(value)
                }
            }
            Text {
                objectName: "group-listing-status"
                Layout.fillWidth: true
                text: page.controller.status
                wrapMode: Text.Wrap
                font: Theme.bodyMedium.font
                color: Theme.text
            }
            Text {
                objectName: "group-listing-reason"
                Layout.fillWidth: true
                visible: text.length > 0
                text: page.controller.lastReason
                wrapMode: Text.Wrap
                font: Theme.bodyMedium.font
                color: Theme.secondaryText
            }
            Text {
                Layout.fillWidth: true
                text: "仅群主可以开启。群组转让、改为私密、会员到期或名额减少时会自动关闭。续费或重新满足条件后，需由群主重新开启。展示不保证曝光量或排名。"
                wrapMode: Text.Wrap
                font: Theme.bodySmall.font
                lineHeight: Theme.bodySmall.lineHeight
                color: Theme.secondaryText
            }
        }
    }
}
