import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// The top row of a pushed page: a back button and the page's title.
Item {
    id: header
    property string title
    property bool backEnabled: true
    signal back()

    implicitHeight: 56
    implicitWidth: row.implicitWidth

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 16
        spacing: 6
        IconButton {
            objectName: "page-back"
            iconName: "arrow_back"
            tooltip: "返回"
            enabled: header.backEnabled
            onClicked: header.back()
        }
        Text {
            Layout.fillWidth: true
            text: header.title
            elide: Text.ElideRight
            font: Theme.appBarTitle.font
            color: Theme.text
        }
    }
}
