import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// "关系隐私": two switches that hide the account's lists from other users.
// A switch moves only once the server accepted; every rule is
// RelationshipPrivacyState's.
SettingsScaffold {
    id: page
    objectName: "relationship-privacy-page"
    required property RelationshipPrivacyState controller
    title: "关系隐私"
    onBack: page.controller.leave()

    component PrivacySwitch: SettingsRow {
        id: row
        property bool on: false
        signal toggled(bool value)
        chevron: false
        enabled: page.controller.switchesEnabled
        opacity: enabled ? 1 : 0.55
        Accessible.role: Accessible.CheckBox
        Accessible.checked: on
        trailing: Component {
            Rectangle {
                id: track
                implicitWidth: 42
                implicitHeight: 24
                radius: 12
                color: row.on ? Theme.brand : Theme.outlineVariant
                Behavior on color { ColorAnimation { duration: Theme.motion(160) } }
                Rectangle {
                    width: 18
                    height: 18
                    radius: 9
                    y: 3
                    x: row.on ? track.width - width - 3 : 3
                    color: Theme.surface
                    Behavior on x { NumberAnimation { duration: Theme.motion(160); easing.type: Easing.OutCubic } }
                }
            }
        }
        onClicked: row.toggled(!row.on)
    }

    BusySpinner {
        objectName: "relationship-privacy-progress"
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 40
        width: 32
        height: 32
        visible: page.controller.loading
    }

    RowLayout {
        objectName: "relationship-privacy-error"
        Layout.fillWidth: true
        Layout.bottomMargin: 10
        visible: !page.controller.loading && page.controller.error.length > 0
        spacing: 8
        TransientNotice {
            Layout.fillWidth: true
            message: page.controller.error
        }
        Item { Layout.fillWidth: true }
        IconButton {
            objectName: "relationship-privacy-reload"
            iconName: "refresh"
            tooltip: "重新读取"
            enabled: !page.controller.saving
            onClicked: page.controller.reload()
        }
    }

    SettingsGroup {
        Layout.fillWidth: true
        visible: !page.controller.loading
        PrivacySwitch {
            objectName: "relationship-privacy-followers"
            iconName: "people"
            title: "隐藏我的粉丝"
            on: page.controller.hideFollowers
            divider: true
            onToggled: (value) => page.controller.setHideFollowers(value)
        }
        PrivacySwitch {
            objectName: "relationship-privacy-following"
            iconName: "person_add"
            title: "隐藏我的关注"
            on: page.controller.hideFollowing
            onToggled: (value) => page.controller.setHideFollowing(value)
        }
    }

    LinearProgress {
        Layout.fillWidth: true
        Layout.topMargin: 8
        implicitHeight: 2
        visible: page.controller.saving
        running: visible
    }
}
