import QtQuick
import QtQuick.Controls
import Corvena.Ui

// One row of a PopupMenu: the label in the body style, a hover fill and a
// pointer cursor; a checkable row marks its checked state with a trailing
// check, clear of the label.
MenuItem {
    id: entry
    implicitHeight: 38
    leftPadding: 10
    rightPadding: checkable ? 40 : 16
    indicator: Icon {
        objectName: "popup-menu-check"
        visible: entry.checkable && entry.checked
        x: entry.width - width - 14
        anchors.verticalCenter: parent.verticalCenter
        name: "check"
        size: 18
        color: Theme.brand
    }
    contentItem: Text {
        text: entry.text
        font: Theme.bodyMedium.font
        color: entry.enabled ? Theme.text : Theme.withAlpha(Theme.text, 0.38)
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitWidth: 156
        radius: 8
        color: entry.highlighted ? Theme.withAlpha(Theme.text, Theme.hoverOpacity * 2) : "transparent"
    }
    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
