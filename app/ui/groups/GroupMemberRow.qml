import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvena.Ui

// One member in a group list: avatar, name, state line and role label.
T.AbstractButton {
    id: row
    required property string memberId
    required property string title
    required property string subtitle
    required property string roleLabel
    required property string avatarUrl
    required property string initial
    required property bool busy
    // The account whose badge caches the member's badge reads; none: no badge.
    property var repository: null

    objectName: "group-member-" + memberId
    implicitHeight: 64
    leftPadding: 12
    rightPadding: 16
    topPadding: 0
    bottomPadding: 0
    hoverEnabled: true
    enabled: !busy
    Accessible.role: Accessible.Button
    Accessible.name: title

    background: Rectangle {
        color: row.down ? Theme.withAlpha(Theme.text, Theme.splashOpacity)
             : row.hovered ? Theme.withAlpha(Theme.text, Theme.hoverOpacity) : "transparent"
        FocusRing { cornerRadius: 0; anchors.margins: 1; visible: row.visualFocus }
    }
    contentItem: RowLayout {
        spacing: 12
        Avatar {
            objectName: "group-member-avatar-" + row.memberId
            size: 44
            initial: row.initial.length > 0 ? row.initial : "?"
            image: row.avatarUrl
            hasImage: false
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            RowLayout {
                Layout.fillWidth: true
                spacing: 0
                Text {
                    Layout.fillWidth: true
                    Layout.maximumWidth: implicitWidth
                    text: row.title
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: Theme.bodyLarge.font
                    color: Theme.text
                }
                MembershipBadge {
                    repository: row.repository
                    userId: row.memberId
                    userName: row.title
                }
                Item { Layout.fillWidth: true }
            }
            Text {
                Layout.fillWidth: true
                text: row.subtitle
                elide: Text.ElideRight
                font: Theme.bodySmall.font
                color: Theme.secondaryText
            }
        }
        BusySpinner {
            visible: row.busy
            implicitWidth: 18
            implicitHeight: 18
            thickness: 2
        }
        Text {
            visible: row.roleLabel.length > 0
            text: row.roleLabel
            font: Theme.labelMedium.font
            color: Theme.brand
        }
    }
}
