import QtQuick
import QtQuick.Templates as T
import Corvena.Ui

// The field of the account-security and report forms: filled in the low
// surface-container colour, no border until focused, then a thin primary one
// at half opacity; the hint inside, and `suffix` at the end when given.
T.TextField {
    id: control
    // Shown while the field is empty.
    property alias hint: control.placeholderText
    // A trailing view (a code button, a visibility toggle).
    property Component suffix: null

    implicitWidth: 320
    implicitHeight: Math.max(52, contentHeight + topPadding + bottomPadding)
    leftPadding: 16
    rightPadding: trailing.item ? trailing.item.implicitWidth + 20 : 16
    topPadding: 14
    bottomPadding: 14
    font: Theme.bodyLarge.font
    color: Theme.text
    placeholderTextColor: Theme.secondaryText
    selectionColor: Theme.withAlpha(Theme.brand, 0.3)
    selectedTextColor: Theme.text
    verticalAlignment: TextInput.AlignVCenter
    selectByMouse: true
    hoverEnabled: true

    background: Rectangle {
        radius: 15
        color: control.hovered && !control.activeFocus
               ? Qt.tint(Theme.surfaceContainerLow, Theme.withAlpha(Theme.text, Theme.hoverOpacity))
               : Theme.surfaceContainerLow
        border.width: control.activeFocus ? 1 : 0
        border.color: Theme.withAlpha(Theme.brand, 0.5)

        Text {
            x: control.leftPadding
            width: parent.width - control.leftPadding - control.rightPadding
            anchors.verticalCenter: parent.verticalCenter
            visible: control.length === 0 && control.preeditText.length === 0
            text: control.placeholderText
            elide: Text.ElideRight
            font: control.font
            color: control.placeholderTextColor
        }

        Loader {
            id: trailing
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: control.suffix
        }
    }
}
