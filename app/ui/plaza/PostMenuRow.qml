import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvena.Ui

// One entry of a post's menu: the label taking the free width, then its
// icon; both in the error colour when destructive.
T.AbstractButton {
    id: row
    property string label
    property string iconName
    property bool destructive: false
    readonly property color tone: destructive ? Theme.error : Theme.text

    implicitWidth: 280
    implicitHeight: 48
    leftPadding: 18
    rightPadding: 18
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.MenuItem
    Accessible.name: label
    Keys.onReturnPressed: row.clicked()
    Keys.onEnterPressed: row.clicked()

    background: Rectangle {
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        anchors.topMargin: 2
        anchors.bottomMargin: 2
        radius: 14
        color: Theme.withAlpha(row.tone, row.down ? Theme.splashOpacity
                                                  : row.hovered || row.visualFocus ? Theme.hoverOpacity * 1.4 : 0)
        Behavior on color { ColorAnimation { duration: Theme.motion(120) } }
        FocusRing {
            cornerRadius: 14
            visible: row.visualFocus
        }
    }

    contentItem: RowLayout {
        spacing: 20
        Text {
            Layout.fillWidth: true
            text: row.label
            elide: Text.ElideRight
            font: Theme.bodyLarge.font
            color: row.tone
        }
        Icon {
            name: row.iconName
            size: 20
            color: row.destructive ? Theme.error : Theme.secondaryText
        }
    }

    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
