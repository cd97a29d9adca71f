import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// A section panel: its title (and subtitle) with actions on the right,
// above the content. Short windows get a shorter header.
Item {
    id: scaffold
    property string title
    property string subtitle
    default property alias content: body.data
    property alias actions: actionRow.data
    readonly property bool shortHeader: Window.window !== null && Window.window.height < 480
                                  && Window.window.width > Window.window.height

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: scaffold.shortHeader ? 8 : 18
            Layout.leftMargin: 20
            Layout.rightMargin: 14
            Layout.bottomMargin: 10
            spacing: 8
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    objectName: "panel-title"
                    Layout.fillWidth: true
                    text: scaffold.title
                    elide: Text.ElideRight
                    font.pixelSize: scaffold.shortHeader ? 20 : Theme.headlineSmall.font.pixelSize
                    font.weight: Font.ExtraBold
                    color: Theme.text
                }
                Text {
                    Layout.fillWidth: true
                    visible: !scaffold.shortHeader && scaffold.subtitle.length > 0
                    text: scaffold.subtitle
                    elide: Text.ElideRight
                    font.pixelSize: 12
                    color: Theme.secondaryText
                }
            }
            Row {
                id: actionRow
                spacing: 4
            }
        }

        Item {
            id: body
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }
}
