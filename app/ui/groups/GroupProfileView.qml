import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The profile view of a group page: avatar, name, count line, the four action
// tiles, the info card and the six content tabs.
ColumnLayout {
    id: view
    required property GroupManagementState controller
    spacing: 14

    // The QR card's dialog, made when its button is pressed and gone when closed.
    Component {
        id: qrDialog
        GroupQrDialog {
            onClosed: destroy()
        }
    }

    Avatar {
        objectName: "group-profile-avatar"
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 8
        size: 104
        initial: view.controller.groupInitial
    }
    Text {
        objectName: "group-profile-name"
        Layout.fillWidth: true
        text: view.controller.groupName
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        font: Theme.headlineSmall.font
        color: Theme.text
    }
    Text {
        objectName: "group-profile-count"
        Layout.fillWidth: true
        Layout.topMargin: -8
        text: view.controller.countLine
        horizontalAlignment: Text.AlignHCenter
        font: Theme.bodyMedium.font
        color: Theme.secondaryText
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        Repeater {
            model: [
                { key: "group-meeting", icon: "videocam", label: "群组会议" },
                { key: "group-notifications", icon: "", label: "通知" },
                { key: "group-search", icon: "search", label: "搜索" },
                { key: "group-more", icon: "more_horiz", label: "更多" }
            ]
            delegate: AbstractButton {
                id: tile
                required property var modelData
                objectName: modelData.key
                Layout.fillWidth: true
                // Equal shares whatever the label's width.
                Layout.preferredWidth: 1
                implicitHeight: 72
                hoverEnabled: true
                enabled: modelData.key === "group-meeting" ? view.controller.meetingEnabled
                       : modelData.key === "group-search" ? view.controller.groupKnown
                       : modelData.key === "group-more" ? view.controller.moreEnabled : true
                onClicked: {
                    if (modelData.key === "group-meeting") view.controller.enterMeeting()
                    else if (modelData.key === "group-notifications") view.controller.toggleNotifications()
                    else if (modelData.key === "group-search") view.controller.searchGroup()
                    else moreSheet.open()
                }
                background: Rectangle {
                    radius: 16
                    color: tile.hovered ? Theme.withAlpha(Theme.brand, Theme.hoverOpacity * 1.6) : Theme.surface
                    border.width: 0.75
                    border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
                }
                contentItem: ColumnLayout {
                    spacing: 4
                    opacity: tile.enabled ? 1 : 0.4
                    Icon {
                        Layout.alignment: Qt.AlignHCenter
                        name: tile.modelData.key === "group-notifications"
                              ? (view.controller.notificationsMuted ? "notifications_off" : "notifications")
                              : tile.modelData.icon
                        size: 22
                        color: Theme.brand
                    }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        text: tile.modelData.label
                        font: Theme.labelMedium.font
                        color: Theme.text
                    }
                }
            }
        }
    }

    TransientNotice {
        objectName: "group-profile-error"
        Layout.fillWidth: true
        message: view.controller.error
    }
    TextButton {
        objectName: "group-profile-reload"
        Layout.alignment: Qt.AlignHCenter
        visible: view.controller.error.length > 0 && !view.controller.loading && !view.controller.accessLoaded
        text: "重新加载群组"
        onClicked: view.controller.reload()
    }

    // The info card.
    Rectangle {
        Layout.fillWidth: true
        visible: view.controller.groupKnown
        implicitHeight: info.implicitHeight + 28
        radius: 16
        color: Theme.surface
        border.width: 0.75
        border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
        ColumnLayout {
            id: info
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 14
            spacing: 6
            Text { text: "公开链接"; font: Theme.labelMedium.font; color: Theme.secondaryText }
            RowLayout {
                Layout.fillWidth: true
                Text {
                    objectName: "group-public-link"
                    Layout.fillWidth: true
                    text: view.controller.publicLink
                    elide: Text.ElideRight
                    font: Theme.bodyMedium.font
                    color: Theme.brand
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: view.controller.copyLink()
                    }
                }
                IconButton {
                    objectName: "group-qr"
                    iconName: "qr_code_2"
                    tooltip: "群组二维码"
                    enabled: view.controller.publicLink.length > 0
                    onClicked: {
                        const card = view.controller.openQrCard()
                        if (card)
                            qrDialog.createObject(view, { controller: card }).open()
                    }
                }
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
            }
            Text { text: "简介"; font: Theme.labelMedium.font; color: Theme.secondaryText }
            Text {
                objectName: "group-description"
                Layout.fillWidth: true
                text: view.controller.description
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                font: Theme.bodyMedium.font
                color: Theme.text
            }
        }
    }

    TextButton {
        objectName: "group-profile-report"
        Layout.alignment: Qt.AlignHCenter
        visible: view.controller.canReport
        iconName: "shield"
        text: "举报群组 · 文字与图片举证"
        onClicked: view.controller.report()
    }

    // The six tabs.
    RowLayout {
        Layout.fillWidth: true
        spacing: 0
        Repeater {
            model: [
                { key: "members", label: "成员" }, { key: "media", label: "媒体" },
                { key: "files", label: "文件" }, { key: "audio", label: "语音" },
                { key: "links", label: "链接" }, { key: "gif", label: "GIF" }
            ]
            delegate: AbstractButton {
                id: tab
                required property var modelData
                readonly property bool selected: view.controller.section === modelData.key
                objectName: "group-profile-tab-" + modelData.key
                Layout.fillWidth: true
                implicitHeight: 40
                hoverEnabled: !selected
                onClicked: if (!selected) view.controller.selectSection(modelData.key)
                background: Item {}
                contentItem: Item {
                    Text {
                        anchors.centerIn: parent
                        text: tab.modelData.label
                        font.family: Theme.labelLarge.font.family
                        font.pixelSize: Theme.labelLarge.font.pixelSize
                        font.bold: tab.selected
                        color: tab.selected ? Theme.brand : Theme.secondaryText
                    }
                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        anchors.bottom: parent.bottom
                        height: 3
                        radius: 1.5
                        width: tab.selected ? 22 : 0
                        color: Theme.brand
                        Behavior on width { NumberAnimation { duration: Theme.motion(160) } }
                    }
                }
            }
        }
    }

    // The selected tab.
    GroupSettingsSection {
        Layout.fillWidth: true
        visible: view.controller.section === "members"
        Repeater {
            model: view.controller.section === "members" ? view.controller.memberRows : null
            GroupMemberRow {
                required property var modelData
                Layout.fillWidth: true
                repository: view.controller.repository
                memberId: modelData.memberId
                title: modelData.title
                subtitle: modelData.subtitle
                roleLabel: modelData.roleLabel
                initial: modelData.initial
                avatarUrl: ""
                busy: modelData.busy
                onClicked: view.controller.openMember(memberId)
            }
        }
        Text {
            Layout.fillWidth: true
            Layout.margins: 18
            visible: view.controller.contentEmptyText.length > 0
            text: view.controller.contentEmptyText
            horizontalAlignment: Text.AlignHCenter
            font: Theme.bodyMedium.font
            color: Theme.secondaryText
        }
        TextButton {
            objectName: "group-profile-more-members"
            Layout.alignment: Qt.AlignHCenter
            visible: view.controller.hasMore
            enabled: !view.controller.loadingMore
            text: view.controller.loadingMore ? "加载中…" : "显示更多成员"
            onClicked: view.controller.more()
        }
    }
    GridLayout {
        Layout.fillWidth: true
        visible: view.controller.section === "media"
        columns: 3
        columnSpacing: 4
        rowSpacing: 4
        Repeater {
            model: view.controller.section === "media" ? view.controller.contentItems : null
            Rectangle {
                required property var modelData
                objectName: modelData.key
                Layout.fillWidth: true
                Layout.preferredHeight: width
                radius: 8
                color: Theme.withAlpha(Theme.brand, 0.08)
                Icon {
                    anchors.centerIn: parent
                    name: parent.modelData.video ? "play_circle" : "image"
                    color: Theme.secondaryText
                }
            }
        }
    }
    GroupSettingsSection {
        Layout.fillWidth: true
        visible: view.controller.section !== "members" && view.controller.section !== "media"
                 && view.controller.contentItems.length > 0
        Repeater {
            model: view.controller.section !== "members" && view.controller.section !== "media"
                   ? view.controller.contentItems : null
            GroupSettingsRow {
                required property var modelData
                objectName: modelData.key
                Layout.fillWidth: true
                iconName: modelData.icon
                label: modelData.title
                subtitle: modelData.subtitle
                actionable: view.controller.section === "links"
                onClicked: view.controller.openContentLink(modelData.url)
            }
        }
    }
    Text {
        objectName: "group-profile-empty"
        Layout.fillWidth: true
        visible: view.controller.section !== "members" && view.controller.contentEmptyText.length > 0
        text: view.controller.contentEmptyText
        horizontalAlignment: Text.AlignHCenter
        font: Theme.bodyMedium.font
        color: Theme.secondaryText
    }
    BusySpinner {
        Layout.alignment: Qt.AlignHCenter
        visible: view.controller.contentLoading
        implicitWidth: 20
        implicitHeight: 20
        thickness: 2.5
    }

    // The "更多" sheet.
    BottomSheet {
        id: moreSheet
        objectName: "group-more-sheet"
        padding: 12
        topPadding: 10
        maxWidth: 520
        columnSpacing: 2
        Repeater {
            model: moreSheet.visible ? view.controller.moreEntries() : []
            GroupSettingsRow {
                required property var modelData
                objectName: "group-more-" + modelData.key
                Layout.fillWidth: true
                iconName: modelData.icon
                tone: modelData.danger ? Theme.danger : Theme.brand
                label: modelData.label
                labelTone: modelData.danger ? Theme.danger : Theme.text
                trailing: Component { Item {} }
                onClicked: {
                    view.controller.chooseMore(modelData.key)
                    moreSheet.close()
                }
            }
        }
    }
}
