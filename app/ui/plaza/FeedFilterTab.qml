import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// One tab of the feed's filter bar: emphasised and underlined when selected.
Item {
    id: tab
    property string label
    property bool selected: false
    property bool chevron: false
    signal tapped()
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.checked: selected
    Accessible.onPressAction: tab.tapped()
    activeFocusOnTab: true
    Keys.onSpacePressed: tab.tapped()

    Row {
        anchors.centerIn: parent
        spacing: 2
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: tab.label
            font: tab.selected ? Theme.titleSmall.font : Theme.bodyMedium.font
            color: tab.selected ? Theme.text : Theme.secondaryText
        }
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            visible: tab.chevron
            name: "keyboard_arrow_down"
            size: 18
            color: tab.selected ? Theme.text : Theme.secondaryText
        }
    }
    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 4
        width: 28
        height: 3
        radius: 1.5
        color: Theme.brand
        visible: tab.selected
    }
    HoverHandler { cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: tab.tapped() }
    FocusRing { cornerRadius: 8; visible: tab.activeFocus }
}
