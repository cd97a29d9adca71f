import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvena.Ui

// A card row of a list: leading and trailing items around a title and a
// subtitle. Tinted on hover and press when `interactive`; keyboard focus shows
// the ring, Enter and Space click.
T.AbstractButton {
    id: row
    property string title
    property string subtitle
    property bool interactive: true
    property bool highlighted: false
    property Component leading
    property Component trailing

    implicitHeight: Math.max(72, layout.implicitHeight + topPadding + bottomPadding)
    implicitWidth: layout.implicitWidth + leftPadding + rightPadding
    padding: 14
    leftPadding: 16
    rightPadding: 10
    hoverEnabled: true
    focusPolicy: interactive ? Qt.StrongFocus : Qt.NoFocus
    Accessible.role: Accessible.Button
    Accessible.name: title

    background: Rectangle {
        radius: 16
        color: row.highlighted ? Theme.withAlpha(Theme.brand, Theme.hoverOpacity * 1.6) : Theme.surface
        border.width: row.highlighted ? 1 : 0.75
        border.color: row.highlighted ? Theme.withAlpha(Theme.brand, 0.45)
                                      : Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.text
            opacity: !row.interactive || !row.enabled ? 0
                   : row.down ? Theme.splashOpacity : row.hovered ? Theme.hoverOpacity : 0
            Behavior on opacity { NumberAnimation { duration: Theme.motion(120) } }
        }
        FocusRing {
            cornerRadius: 16
            visible: row.visualFocus
        }
    }

    contentItem: RowLayout {
        id: layout
        spacing: 14
        Loader {
            sourceComponent: row.leading
            visible: row.leading !== null
            Layout.alignment: Qt.AlignVCenter
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: row.title
                elide: Text.ElideRight
                font: Theme.titleSmall.font
                color: Theme.text
            }
            Text {
                Layout.fillWidth: true
                visible: row.subtitle.length > 0
                text: row.subtitle
                elide: Text.ElideRight
                font: Theme.bodySmall.font
                color: Theme.secondaryText
            }
        }
        Loader {
            sourceComponent: row.trailing
            visible: row.trailing !== null
            Layout.alignment: Qt.AlignVCenter
        }
    }

    Keys.onReturnPressed: if (interactive) row.clicked()
    Keys.onEnterPressed: if (interactive) row.clicked()

    HoverHandler {
        cursorShape: row.interactive && row.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
