import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// Who is signed in: the avatar, the name with the member's badge, the
// handle, and the QR and edit actions (under the name when narrow).
Item {
    id: identity
    required property MyPageState page
    readonly property bool narrow: width < 325
    implicitHeight: layout.implicitHeight
    implicitWidth: 320

    GridLayout {
        id: layout
        anchors.left: parent.left
        anchors.right: parent.right
        columns: identity.narrow ? 1 : 2
        columnSpacing: 10
        rowSpacing: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 14
            Item {
                implicitWidth: 68
                implicitHeight: 68
                SoftShadow {
                    radius: 34
                    spread: 10
                    drop: 3
                    strength: 0.12
                    hollow: true
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 34
                    color: Theme.surface
                }
                AppAvatar {
                    objectName: "my-profile-avatar"
                    anchors.centerIn: parent
                    size: 62
                    repository: identity.page.repository
                    label: identity.page.avatarLabel
                    userId: identity.page.accountId
                    avatarUrl: identity.page.avatarUrl
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: identity.page.open("edit-profile")
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                MemberName {
                    objectName: "my-name"
                    Layout.fillWidth: true
                    repository: identity.page.repository
                    name: identity.page.accountName
                    userId: identity.page.accountId
                    font.family: Theme.titleLarge.font.family
                    font.pixelSize: 21
                    font.weight: Font.Bold
                }
                Text {
                    objectName: "my-handle"
                    Layout.fillWidth: true
                    visible: identity.page.accountHandle.length > 0
                    text: "@" + identity.page.accountHandle
                    elide: Text.ElideRight
                    font: Theme.bodyMedium.font
                    color: Theme.secondaryText
                }
            }
        }
        RowLayout {
            spacing: 8
            Layout.alignment: identity.narrow ? Qt.AlignLeft : Qt.AlignRight | Qt.AlignVCenter
            IconButton {
                objectName: "my-personal-qr"
                iconName: "qr_code_2"
                tooltip: "我的二维码"
                enabled: identity.page.accountHandle.length > 0
                onClicked: identity.page.openContactCard()
            }
            TextButton {
                objectName: "my-edit-profile"
                iconName: "edit"
                text: "编辑资料"
                onClicked: identity.page.open("edit-profile")
            }
        }
    }
}
