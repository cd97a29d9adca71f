import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// A forwarded chat record: its title, the first three messages in one line
// each, and the count. A tap opens the whole record.
Item {
    id: card
    property var bundle: ({})
    property bool openable: true
    signal opened()

    implicitWidth: 276
    implicitHeight: column.implicitHeight + 4
    Accessible.role: Accessible.Button
    Accessible.name: "查看 " + (bundle.count || 0) + " 条聊天记录"

    Rectangle {
        anchors.fill: parent
        anchors.margins: -4
        radius: 12
        color: Theme.text
        opacity: !card.openable ? 0 : tap.pressed ? Theme.splashOpacity : hover.hovered ? Theme.hoverOpacity : 0
    }
    ColumnLayout {
        id: column
        width: parent.width
        spacing: 2
        Text {
            Layout.fillWidth: true
            text: card.bundle.title || ""
            elide: Text.ElideRight
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: Theme.text
        }
        Repeater {
            model: card.bundle.lines || []
            Text {
                required property string modelData
                Layout.fillWidth: true
                text: modelData
                elide: Text.ElideRight
                maximumLineCount: 1
                lineHeight: 1.1
                font.pixelSize: 13
                color: Theme.secondaryText
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 4
            implicitHeight: 1
            color: Theme.withAlpha(Theme.outlineVariant, 0.55)
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 4
            Icon {
                name: "forum"
                size: 14
                color: Theme.secondaryText
            }
            Text {
                Layout.fillWidth: true
                text: "聊天记录 · " + (card.bundle.count || 0) + " 条"
                font.pixelSize: 11
                color: Theme.secondaryText
            }
            Icon {
                name: "chevron_right"
                size: 15
                color: Theme.secondaryText
            }
        }
    }
    HoverHandler {
        id: hover
        enabled: card.openable
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        id: tap
        enabled: card.openable
        onTapped: card.opened()
    }
}
