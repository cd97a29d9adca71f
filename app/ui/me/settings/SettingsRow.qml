import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvena.Ui

// One line of a settings card: an icon tile, a title and an optional
// subtitle, and a chevron (or `trailing`) at the end. A disabled row is drawn
// faded, as the kit draws disabled controls.
T.AbstractButton {
    id: row
    property string iconName
    property string title
    property string subtitle
    // Draws the divider under the row.
    property bool divider: false
    property bool chevron: true
    property Component trailing
    // Before the icon tile (a check box).
    property Component leading
    property bool interactive: true
    // Longer subtitles wrap up to this many lines.
    property int subtitleLines: 1
    // The icon tile's tint and side, and where the divider starts.
    property color accent: Theme.brand
    property real iconTile: 34
    property real dividerIndent: 60

    Layout.fillWidth: true
    implicitHeight: Math.max(60, layout.implicitHeight + 20)
    implicitWidth: 240
    hoverEnabled: interactive
    focusPolicy: interactive ? Qt.StrongFocus : Qt.NoFocus
    Accessible.role: Accessible.Button
    Accessible.name: title

    background: Rectangle {
        color: !row.interactive ? "transparent"
             : row.down ? Theme.withAlpha(Theme.text, Theme.splashOpacity)
             : row.hovered ? Theme.withAlpha(Theme.text, Theme.hoverOpacity) : "transparent"
        FocusRing {
            visible: row.visualFocus
        }
        Rectangle {
            visible: row.divider
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: row.dividerIndent
            anchors.rightMargin: 14
            anchors.bottom: parent.bottom
            height: 0.6
            color: Theme.outlineVariant
        }
    }

    leftPadding: 14
    rightPadding: 10
    contentItem: RowLayout {
        id: layout
        spacing: 12
        opacity: row.enabled ? 1 : 0.38
        Loader {
            active: row.leading !== null
            visible: active
            Layout.preferredWidth: item ? item.implicitWidth : 0
            Layout.preferredHeight: item ? item.implicitHeight : 0
            sourceComponent: row.leading
        }
        Rectangle {
            implicitWidth: row.iconTile
            implicitHeight: row.iconTile
            radius: row.iconTile * 0.27
            color: Theme.withAlpha(row.accent, Theme.dark ? 0.16 : 0.09)
            Icon {
                anchors.centerIn: parent
                name: row.iconName
                size: 18
                color: row.accent
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: row.title
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: Theme.titleSmall.font.family
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: Theme.text
            }
            Text {
                Layout.fillWidth: true
                visible: row.subtitle.length > 0
                text: row.subtitle
                elide: Text.ElideRight
                wrapMode: row.subtitleLines > 1 ? Text.Wrap : Text.NoWrap
                maximumLineCount: row.subtitleLines
                font.family: Theme.bodySmall.font.family
                font.pixelSize: 12
                color: Theme.secondaryText
            }
        }
        Loader {
            active: row.trailing !== null
            visible: active
            Layout.preferredWidth: item ? item.implicitWidth : 0
            Layout.preferredHeight: item ? item.implicitHeight : 0
            sourceComponent: row.trailing
        }
        Icon {
            visible: row.chevron
            name: "chevron_right"
            size: 20
            color: Theme.secondaryText
        }
    }
}
