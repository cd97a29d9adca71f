import QtQuick
import Corvena.Ui

// A hint line of a safety form: a lock and quiet text, or, as a warning,
// the error icon and colours.
Rectangle {
    id: hint
    property string text
    property bool warning: false
    implicitHeight: row.implicitHeight + 20
    implicitWidth: 320
    radius: 16
    color: warning ? Theme.withAlpha(Theme.danger, 0.35 * 0.35) : Theme.surfaceContainerLow
    readonly property color tone: warning ? Theme.error : Theme.secondaryText
    Row {
        id: row
        x: 12
        y: 10
        width: parent.width - 24
        spacing: 8
        Icon {
            objectName: "safety-hint-icon"
            name: hint.warning ? "error_outline" : "lock_outline"
            size: 17
            color: hint.tone
        }
        Text {
            width: parent.width - 25
            text: hint.text
            font.pixelSize: Theme.labelMedium.font.pixelSize
            font.weight: Font.Normal
            lineHeight: 1.6
            color: hint.tone
            wrapMode: Text.Wrap
        }
    }
}
