import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvena.Ui

// One friend: a card in the wide grid, a list row otherwise.
T.AbstractButton {
    id: row
    required property var card
    property bool cardLook: false
    signal openRequested()

    objectName: "contact-" + card.userId
    implicitHeight: cardLook ? 76 : 64
    leftPadding: cardLook ? 14 : 10
    rightPadding: cardLook ? 10 : 10
    topPadding: 8
    bottomPadding: 8
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: card.name
    onClicked: row.openRequested()
    Keys.onReturnPressed: row.openRequested()
    Keys.onEnterPressed: row.openRequested()

    background: Rectangle {
        radius: 16
        color: row.cardLook ? Theme.surface : "transparent"
        border.width: row.cardLook ? 0.7 : 0
        border.color: Theme.withAlpha(Theme.outlineVariant, Theme.dark ? 0.3 : 0.38)
        layer.enabled: row.cardLook
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: row.cardLook ? Theme.brand : Theme.text
            opacity: row.down ? Theme.splashOpacity : row.hovered ? Theme.hoverOpacity : 0
            Behavior on opacity { NumberAnimation { duration: Theme.motion(120) } }
        }
        FocusRing {
            cornerRadius: 16
            visible: row.visualFocus
        }
    }

    contentItem: RowLayout {
        spacing: 12
        Item {
            implicitWidth: 44
            implicitHeight: 44
            Avatar {
                size: 44
                initial: row.card.initial
            }
            Rectangle {
                objectName: "contact-online-" + row.card.userId
                visible: row.card.online
                width: 12
                height: 12
                radius: 6
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                color: Theme.secondaryAccent
                border.width: 2
                border.color: Theme.surface
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: row.card.name
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Theme.titleSmall.font.pixelSize
                font.weight: row.cardLook ? Font.Bold : Theme.titleSmall.font.weight
                color: Theme.text
            }
            Text {
                Layout.fillWidth: true
                text: "@" + row.card.handle
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Theme.bodySmall.font.pixelSize
                color: Theme.secondaryText
            }
        }
        Icon {
            visible: row.cardLook
            name: "chevron_right"
            size: 20
            color: Theme.secondaryText
        }
    }

    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
