import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// The top row of a pushed page: a back button and the page's title, with a
// hairline below while the page's content is scrolled under it.
Item {
    id: header
    property string title
    property bool backEnabled: true
    property bool scrolled: false
    // The title in the middle of the page rather than after the back button.
    property bool centered: false
    // Where tests and accessibility find the two parts.
    property string backObjectName: "page-back"
    property string titleObjectName: "page-title"
    signal back()

    implicitHeight: 56
    implicitWidth: row.implicitWidth

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 24
        spacing: 6
        IconButton {
            id: backButton
            objectName: header.backObjectName
            iconName: "arrow_back"
            tone: Theme.text
            tooltip: "返回"
            enabled: header.backEnabled
            onClicked: header.back()
        }
        Text {
            objectName: header.centered ? "" : header.titleObjectName
            Layout.fillWidth: true
            text: header.centered ? "" : header.title
            elide: Text.ElideRight
            font: Theme.appBarTitle.font
            color: Theme.text
        }
    }

    // In the middle of the whole header, whatever the row holds beside the back button.
    Text {
        objectName: header.centered ? header.titleObjectName : ""
        visible: header.centered
        anchors.centerIn: parent
        width: Math.max(0, parent.width - 2 * (row.anchors.leftMargin + backButton.width + row.spacing))
        horizontalAlignment: Text.AlignHCenter
        text: header.title
        elide: Text.ElideRight
        font: Theme.appBarTitle.font
        color: Theme.text
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.withAlpha(Theme.hairline, header.scrolled ? 1 : 0)
        Behavior on color { ColorAnimation { duration: Theme.motion(120) } }
    }
}
