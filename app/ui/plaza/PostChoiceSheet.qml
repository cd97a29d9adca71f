import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvena.Ui

// "谁可以看" and "谁可以回复": a bold title and one row per choice
// {value, title, subtitle, enabled}; the post's current value is marked.
ColumnLayout {
    id: sheet
    property FloatingPanelRequest panel
    property string title
    property string current
    property var choices: []
    objectName: "post-choice-sheet"
    spacing: 4

    Rectangle {
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 4
        implicitWidth: 36
        implicitHeight: 4
        radius: 2
        color: Theme.withAlpha(Theme.secondaryText, 0.35)
    }
    Text {
        Layout.fillWidth: true
        Layout.leftMargin: 18
        Layout.topMargin: 8
        Layout.bottomMargin: 4
        text: sheet.title
        font: Theme.titleMedium.font
        color: Theme.text
    }
    Repeater {
        model: sheet.choices
        delegate: T.AbstractButton {
            id: row
            required property var modelData
            readonly property bool chosen: modelData.value === sheet.current
            objectName: "post-choice-" + modelData.value
            Layout.fillWidth: true
            enabled: modelData.enabled
            implicitHeight: Math.max(56, column.implicitHeight + 16)
            leftPadding: 18
            rightPadding: 18
            hoverEnabled: true
            focusPolicy: Qt.StrongFocus
            Accessible.role: Accessible.RadioButton
            Accessible.name: modelData.title
            Accessible.checked: chosen
            onClicked: if (sheet.panel) sheet.panel.close(modelData.value)
            background: Rectangle {
                anchors.fill: parent
                anchors.leftMargin: 6
                anchors.rightMargin: 6
                radius: 14
                color: Theme.withAlpha(Theme.text, !row.enabled ? 0 : row.down ? Theme.splashOpacity
                                                   : row.hovered || row.visualFocus ? Theme.hoverOpacity : 0)
                FocusRing { cornerRadius: 14; visible: row.visualFocus }
            }
            contentItem: RowLayout {
                spacing: 14
                opacity: row.enabled ? 1 : 0.45
                Icon {
                    name: row.chosen ? "radio_button_checked" : "radio_button_unchecked"
                    size: 22
                    color: row.chosen ? Theme.brand : Theme.secondaryText
                }
                ColumnLayout {
                    id: column
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        Layout.fillWidth: true
                        text: row.modelData.title
                        font: Theme.bodyLarge.font
                        color: Theme.text
                    }
                    Text {
                        Layout.fillWidth: true
                        text: row.modelData.subtitle
                        wrapMode: Text.Wrap
                        font: Theme.bodySmall.font
                        color: Theme.secondaryText
                    }
                }
            }
            HoverHandler { cursorShape: row.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor }
        }
    }
    Item { implicitHeight: 8 }
}
