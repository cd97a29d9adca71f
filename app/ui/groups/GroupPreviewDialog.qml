import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// The group's preview in the centred floating panel: face, name, members,
// description, where the user stands, and the one button that joins, asks
// or opens the conversation. Every rule is GroupPreviewState's.
ColumnLayout {
    id: root
    property FloatingPanelRequest panel
    required property GroupPreviewState preview
    objectName: "social-group-preview"
    spacing: 8

    UserAvatar {
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 18
        size: 72
        repository: root.preview.repository
        name: root.preview.name
        avatarUrl: root.preview.avatarUrl
    }
    Text {
        objectName: "social-group-preview-name"
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        Layout.topMargin: 4
        horizontalAlignment: Text.AlignHCenter
        text: root.preview.name
        wrapMode: Text.Wrap
        font: Theme.titleLarge.font
        color: Theme.text
    }
    Text {
        objectName: "social-group-preview-members"
        Layout.fillWidth: true
        visible: text.length > 0
        horizontalAlignment: Text.AlignHCenter
        text: root.preview.memberLine
        font: Theme.bodyMedium.font
        color: Theme.secondaryText
    }
    ColumnLayout {
        objectName: "social-group-preview-description"
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        Layout.topMargin: 6
        visible: root.preview.description.length > 0
        spacing: 4
        Text {
            text: "简介"
            font: Theme.labelLarge.font
            color: Theme.secondaryText
        }
        Text {
            Layout.fillWidth: true
            text: root.preview.description
            wrapMode: Text.Wrap
            maximumLineCount: 5
            elide: Text.ElideRight
            font: Theme.bodyMedium.font
            color: Theme.text
        }
    }
    Text {
        objectName: "social-group-preview-status"
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        Layout.topMargin: 6
        horizontalAlignment: Text.AlignHCenter
        text: root.preview.status
        wrapMode: Text.Wrap
        font: Theme.bodySmall.font
        color: Theme.secondaryText
    }
    TransientNotice {
        objectName: "social-group-preview-error"
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        message: root.preview.error
        persistent: true
    }
    FilledButton {
        id: action
        objectName: "social-group-preview-join"
        Layout.fillWidth: true
        Layout.leftMargin: 20
        Layout.rightMargin: 20
        Layout.topMargin: 6
        Layout.bottomMargin: 18
        enabled: root.preview.actionEnabled
        text: root.preview.action
        onClicked: root.preview.join()
        contentItem: Item {
            implicitWidth: label.implicitWidth
            implicitHeight: label.implicitHeight
            Row {
                id: label
                anchors.centerIn: parent
                spacing: 8
                readonly property color tint: action.enabled || root.preview.busy
                                              ? action.contentTone : Theme.withAlpha(Theme.text, 0.38)
                BusySpinner {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: root.preview.busy
                    width: 18
                    height: 18
                    thickness: 2.5
                    colour: label.tint
                }
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !root.preview.busy
                    name: root.preview.actionIcon
                    size: 20
                    color: label.tint
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: action.text
                    font: action.font
                    color: label.tint
                }
            }
        }
    }
}
