import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvena.Ui

// One group of the contacts section: its avatar, name and member line; a
// group the user manages also offers the invitation and its settings.
T.AbstractButton {
    id: tile
    required property string groupId
    required property string name
    required property string initials
    required property string subtitle
    required property bool canManage
    signal openRequested()
    signal manageRequested()
    signal inviteRequested()
    signal editRequested()

    objectName: "group-tile-" + groupId
    implicitHeight: 84
    padding: 12
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: name
    onClicked: tile.openRequested()
    Keys.onReturnPressed: tile.openRequested()
    Keys.onEnterPressed: tile.openRequested()

    background: Rectangle {
        radius: 16
        color: Theme.surface
        border.width: 0.7
        border.color: Theme.withAlpha(Theme.outlineVariant, Theme.dark ? 0.3 : 0.38)
        layer.enabled: true
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.brand
            opacity: tile.down ? Theme.splashOpacity : tile.hovered ? Theme.hoverOpacity : 0
            Behavior on opacity { NumberAnimation { duration: Theme.motion(120) } }
        }
        FocusRing {
            cornerRadius: 16
            visible: tile.visualFocus
        }
    }

    contentItem: RowLayout {
        spacing: 12
        Avatar {
            size: 48
            initial: tile.initials
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3
            Text {
                Layout.fillWidth: true
                text: tile.name
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Theme.titleSmall.font.pixelSize
                font.weight: Font.ExtraBold
                color: Theme.text
            }
            Text {
                Layout.fillWidth: true
                text: tile.subtitle
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Theme.bodySmall.font.pixelSize
                color: Theme.secondaryText
            }
        }
        IconButton {
            objectName: "group-share-" + tile.groupId
            visible: tile.canManage
            iconName: "link"
            tooltip: "邀请成员"
            onClicked: tile.inviteRequested()
        }
        IconButton {
            id: settingsButton
            objectName: "group-settings-" + tile.groupId
            visible: tile.canManage
            iconName: "more_horiz"
            tooltip: "群组设置"
            onClicked: settingsMenu.popup(settingsButton, 0, settingsButton.height)
        }
        Icon {
            visible: !tile.canManage
            name: "chevron_right"
            size: 22
            color: Theme.secondaryText
        }
    }

    PopupMenu {
        id: settingsMenu
        objectName: "group-menu-" + tile.groupId
        Action { text: "编辑群资料"; onTriggered: tile.editRequested() }
        Action { text: "群成员与管理"; onTriggered: tile.manageRequested() }
    }

    PopupMenu {
        id: contextMenu
        objectName: "group-context-" + tile.groupId
        Action { text: "打开群聊"; onTriggered: tile.openRequested() }
    }

    PopupMenu {
        id: managedContextMenu
        objectName: "group-managed-context-" + tile.groupId
        Action { text: "打开群聊"; onTriggered: tile.openRequested() }
        Action { text: "邀请成员"; onTriggered: tile.inviteRequested() }
        Action { text: "编辑群资料"; onTriggered: tile.editRequested() }
        Action { text: "群成员与管理"; onTriggered: tile.manageRequested() }
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (point) => (tile.canManage ? managedContextMenu : contextMenu).popup(tile, point.position.x, point.position.y)
    }
    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
