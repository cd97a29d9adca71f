import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The group chat's running meeting under the header: its kind, the live
// mark, who is in it, and a tap into the meeting (or back to it).
Item {
    id: root
    property GroupMeetingBannerState banner
    implicitHeight: visible ? card.height + 16 : 0
    height: implicitHeight

    Rectangle {
        id: card
        objectName: "group-meeting-banner"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 8
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        height: 56
        radius: 14
        color: Theme.withAlpha(Theme.brand, Theme.dark ? 0.14 : 0.07)
        border.width: 1
        border.color: Theme.withAlpha(Theme.brand, Theme.dark ? 0.32 : 0.18)

        HoverHandler {
            id: hover
            cursorShape: Qt.PointingHandCursor
        }
        TapHandler {
            onTapped: if (root.banner) root.banner.tap()
        }
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.brand
            opacity: hover.hovered ? Theme.hoverOpacity : 0
        }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 12
            Rectangle {
                Layout.preferredWidth: 36
                Layout.preferredHeight: 36
                radius: 18
                color: Theme.brand
                Icon {
                    anchors.centerIn: parent
                    name: root.banner && root.banner.video ? "videocam" : "graphic_eq"
                    size: 20
                    color: Theme.onBrand
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                RowLayout {
                    spacing: 6
                    Text {
                        text: "群组会议"
                        font: Theme.titleSmall.font
                        color: Theme.text
                    }
                    Rectangle {
                        Layout.preferredWidth: 6
                        Layout.preferredHeight: 6
                        radius: 3
                        color: Theme.onlineDot
                    }
                    Text {
                        text: "进行中"
                        font: Theme.labelSmall.font
                        color: Theme.onlineDot
                    }
                }
                Text {
                    objectName: "group-meeting-banner-subtitle"
                    Layout.fillWidth: true
                    text: root.banner ? root.banner.subtitle : ""
                    font: Theme.bodySmall.font
                    color: Theme.secondaryText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
            Icon {
                visible: root.banner !== null && root.banner.locked
                name: "lock"
                size: 20
                color: Theme.secondaryText
            }
            Rectangle {
                objectName: "group-meeting-banner-action"
                visible: root.banner !== null && root.banner.actionText.length > 0
                Layout.preferredHeight: 30
                Layout.preferredWidth: actionLabel.implicitWidth + 28
                radius: 15
                color: Theme.brand
                Text {
                    id: actionLabel
                    anchors.centerIn: parent
                    text: root.banner ? root.banner.actionText : ""
                    font: Theme.labelLarge.font
                    color: Theme.onBrand
                }
            }
        }
    }
}
