import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The frame of a settings page: the app bar, then a centred scrolling column
// of at most `maxWidth`.
Rectangle {
    id: scaffold
    property string title
    property bool backEnabled: true
    property real maxWidth: 680
    property Component actions
    default property alias content: column.data
    readonly property alias flick: flick
    property alias centeredTitle: header.centered
    signal back()

    color: Theme.background

    PageHeader {
        id: header
        anchors.left: parent.left
        anchors.right: actionSlot.left
        anchors.top: parent.top
        anchors.topMargin: 4
        title: scaffold.title
        backEnabled: scaffold.backEnabled
        scrolled: flick.contentY > 0
        onBack: scaffold.back()
    }
    Loader {
        id: actionSlot
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: header.verticalCenter
        active: scaffold.actions !== null
        sourceComponent: scaffold.actions
    }

    Flickable {
        id: flick
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        clip: true
        contentWidth: width
        contentHeight: column.implicitHeight + 8 + 28
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            y: 8
            width: Math.min(scaffold.width - 32, scaffold.maxWidth)
            x: (scaffold.width - width) / 2
            spacing: 0
        }
    }
}
