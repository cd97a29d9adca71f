import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvena.Ui

// One suggestion of the composer: an avatar (or icon), a name and a line below.
T.AbstractButton {
    id: row
    property string title
    property string subtitle
    property string initial: ""
    property string iconName: ""

    implicitHeight: 56
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: title

    background: Rectangle {
        color: row.down ? Theme.withAlpha(Theme.text, Theme.splashOpacity)
             : row.hovered ? Theme.withAlpha(Theme.text, Theme.hoverOpacity) : "transparent"
    }
    contentItem: RowLayout {
        spacing: 12
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        Item { implicitWidth: 4 }
        Avatar {
            visible: row.iconName.length === 0
            size: 40
            initial: row.initial
        }
        Rectangle {
            visible: row.iconName.length > 0
            implicitWidth: 40
            implicitHeight: 40
            radius: 20
            color: Theme.brandContainer
            Icon {
                anchors.centerIn: parent
                name: row.iconName
                size: 22
                color: Theme.brand
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1
            opacity: row.enabled ? 1 : 0.55
            Text {
                Layout.fillWidth: true
                text: row.title
                elide: Text.ElideRight
                maximumLineCount: 1
                font: Theme.titleSmall.font
                color: Theme.text
            }
            Text {
                Layout.fillWidth: true
                text: row.subtitle
                elide: Text.ElideRight
                font: Theme.bodySmall.font
                color: Theme.secondaryText
            }
        }
    }
}
