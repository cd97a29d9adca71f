import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvena.Ui

// One row of a group settings card: a coloured icon tile, the label, an
// optional value and, when the row acts, a chevron. A row without an action
// is inert.
T.AbstractButton {
    id: row
    property string iconName
    property string label
    property string subtitle
    property string value
    property color tone: Theme.brand
    property color labelTone: Theme.text
    property bool actionable: true
    property Component trailing

    implicitHeight: Math.max(56, content.implicitHeight + 20)
    implicitWidth: content.implicitWidth + 32
    leftPadding: 16
    rightPadding: 12
    topPadding: 0
    bottomPadding: 0
    hoverEnabled: actionable
    enabled: actionable
    focusPolicy: actionable ? Qt.StrongFocus : Qt.NoFocus
    Accessible.role: Accessible.Button
    Accessible.name: label

    background: Rectangle {
        color: row.actionable && row.down ? Theme.withAlpha(Theme.text, Theme.splashOpacity)
             : row.actionable && row.hovered ? Theme.withAlpha(Theme.text, Theme.hoverOpacity) : "transparent"
        FocusRing { cornerRadius: 0; anchors.margins: 1; visible: row.visualFocus }
    }
    contentItem: RowLayout {
        id: content
        spacing: 14
        Rectangle {
            visible: row.iconName.length > 0
            implicitWidth: 32
            implicitHeight: 32
            radius: 9
            color: row.enabled || !row.actionable ? row.tone : Theme.withAlpha(row.tone, 0.4)
            Icon {
                anchors.centerIn: parent
                name: row.iconName
                size: 18
                color: Theme.onBrand
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1
            Text {
                Layout.fillWidth: true
                text: row.label
                elide: Text.ElideRight
                font: Theme.bodyLarge.font
                color: row.labelTone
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
        Text {
            visible: row.value.length > 0
            text: row.value
            font: Theme.bodyMedium.font
            color: Theme.secondaryText
        }
        Loader {
            visible: row.trailing !== null
            sourceComponent: row.trailing
        }
        Icon {
            visible: row.actionable && row.trailing === null
            name: "chevron_right"
            size: 20
            color: Theme.secondaryText
        }
    }
}
