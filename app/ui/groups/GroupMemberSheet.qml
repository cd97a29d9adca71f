import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "成员设置": what the viewer may do to one member. Follows the group page
// through its member tick; shows the member as first tapped once the row is gone.
Rectangle {
    id: sheet
    objectName: "group-member-sheet"
    required property GroupManagementState page
    required property string memberId
    property var member: page.memberTick >= 0 ? page.memberSheet(memberId) : ({})
    color: Theme.background

    PageHeader {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 4
        title: "成员设置"
        onBack: sheet.page.closeMemberSheet()
        backObjectName: "group-member-sheet-back"
    }

    ColumnLayout {
        anchors.top: header.bottom
        anchors.topMargin: 16
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width - 32, 560)
        spacing: 14
        Avatar {
            Layout.alignment: Qt.AlignHCenter
            size: 88
            initial: sheet.member.initial || "?"
        }
        Text {
            objectName: "group-member-sheet-name"
            Layout.fillWidth: true
            text: sheet.member.name || ""
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            maximumLineCount: 1
            font: Theme.headlineSmall.font
            color: Theme.text
        }
        GroupSettingsSection {
            Layout.fillWidth: true
            Layout.topMargin: 8
            Repeater {
                model: sheet.member.rows || []
                GroupSettingsRow {
                    required property var modelData
                    objectName: modelData.key.length > 0 ? modelData.key : "group-profile-" + sheet.memberId
                    Layout.fillWidth: true
                    iconName: modelData.action === "profile" ? "person"
                            : modelData.action === "role" ? "admin_panel_settings"
                            : modelData.action === "mute" ? "voice_over_off"
                            : modelData.action === "ban" ? "block" : "swap_horiz"
                    tone: modelData.tone === "green" ? Theme.secondaryAccent
                        : modelData.tone === "orange" ? Theme.tertiaryAccent
                        : modelData.tone === "red" ? Theme.danger
                        : modelData.tone === "amber" ? Theme.tertiaryAccent : Theme.brand
                    labelTone: modelData.tone === "red" ? Theme.danger : Theme.text
                    label: modelData.label
                    actionable: modelData.action === "profile" || sheet.member.busy !== true
                    onClicked: sheet.page.act(sheet.memberId, modelData.action)
                }
            }
        }
    }

    GroupConfirmDialog {
        controller: sheet.page
        shown: sheet.StackView.view === null || sheet.StackView.status === StackView.Active
    }
}
