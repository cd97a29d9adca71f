import QtQuick
import QtQuick.Controls
import Corvena.Ui

// The centred frame in which a user, group, invitation or post opens from a
// link: at most `sheet.width` wide, never taller than the window less 48, a
// close button ("关闭预览") at its top right and the preview under it,
// scrolling when it is taller than the frame.
Item {
    id: dialog
    objectName: "link-preview-dialog"
    // {kind, title, label, body, avatarUrl, targetId, width} of the link's preview; null while closed.
    property var sheet: null
    property var repository: null
    readonly property bool open: sheet !== null
    anchors.fill: parent
    z: 20
    visible: open
    focus: open

    function close() { sheet = null }
    Keys.onEscapePressed: close()

    DialogScrim {
        anchors.fill: parent
        TapHandler { onTapped: dialog.close() }
    }
    DialogSurface {
        id: frame
        anchors.centerIn: parent
        width: Math.max(0, Math.min(dialog.open ? dialog.sheet.width || 380 : 380, dialog.width - 48))
        height: Math.max(0, Math.min(body.implicitHeight + 72, dialog.height - 48))
        IconButton {
            objectName: "link-preview-close"
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 8
            iconName: "close"
            tooltip: "关闭预览"
            onClicked: dialog.close()
        }
        Flickable {
            anchors.fill: parent
            anchors.topMargin: 48
            anchors.bottomMargin: 24
            contentHeight: body.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            Column {
                id: body
                x: 24
                width: parent.width - 48
                spacing: 10
                Item {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 72
                    height: 72
                    SocialImageView {
                        anchors.fill: parent
                        visible: dialog.open && dialog.sheet.avatarUrl.length > 0
                        source: dialog.open ? dialog.sheet.avatarUrl : ""
                        repository: dialog.repository
                        avatar: true
                    }
                    Rectangle {
                        anchors.fill: parent
                        visible: !dialog.open || dialog.sheet.avatarUrl.length === 0
                        radius: 36
                        color: Theme.withAlpha(Theme.brand, Theme.dark ? 0.22 : 0.12)
                        Icon {
                            anchors.centerIn: parent
                            name: !dialog.open ? "person"
                                  : dialog.sheet.kind === "post" ? "article"
                                  : dialog.sheet.kind === "user" ? "person" : "group"
                            size: 36
                            color: Theme.brand
                        }
                    }
                }
                Text {
                    objectName: "link-preview-title"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: dialog.open ? dialog.sheet.title : ""
                    font: Theme.titleMedium.font
                    color: Theme.text
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "link-preview-label"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: dialog.open ? dialog.sheet.label : ""
                    font: Theme.labelMedium.font
                    color: Theme.brand
                }
                Text {
                    objectName: "link-preview-body"
                    width: parent.width
                    visible: text.length > 0
                    horizontalAlignment: dialog.open && dialog.sheet.kind === "post" ? Text.AlignLeft
                                                                                    : Text.AlignHCenter
                    text: dialog.open ? dialog.sheet.body : ""
                    font: Theme.bodyMedium.font
                    color: Theme.secondaryText
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
