import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// What a list or page shows when it has nothing: an icon in a soft disc, a
// title, a line of explanation and an optional action.
Item {
    id: empty
    property string icon: "inbox"
    property string title
    property string text
    property string actionText: ""
    signal action()

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: Math.min(empty.width - 48, 360)
        spacing: 0

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: 72
            height: 72
            radius: 36
            color: Theme.withAlpha(Theme.brand, Theme.dark ? 0.16 : 0.09)
            Icon {
                anchors.centerIn: parent
                name: empty.icon
                size: 34
                color: Theme.brand
            }
        }
        BalancedText {
            Layout.topMargin: 18
            Layout.fillWidth: true
            visible: empty.title.length > 0
            text: empty.title
            font: Theme.titleMedium.font
            color: Theme.text
        }
        BalancedText {
            Layout.topMargin: 6
            Layout.fillWidth: true
            visible: empty.text.length > 0
            text: empty.text
            font: Theme.bodyMedium.font
            lineHeight: Theme.bodyMedium.lineHeight
            color: Theme.secondaryText
        }
        TextButton {
            Layout.topMargin: 12
            Layout.alignment: Qt.AlignHCenter
            visible: empty.actionText.length > 0
            text: empty.actionText
            onClicked: empty.action()
        }
    }
}
