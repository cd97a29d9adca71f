import QtQuick
import QtQuick.Templates as T
import Corvena.Ui

// A stadium-shaped filter of the contacts section; tinted when selected.
T.AbstractButton {
    id: chip
    property bool selected: false

    implicitHeight: 32
    implicitWidth: label.implicitWidth + 28
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    checkable: false
    Accessible.role: Accessible.RadioButton
    Accessible.name: text
    Accessible.checked: selected

    background: Rectangle {
        radius: height / 2
        color: chip.selected ? Theme.withAlpha(Theme.brand, Theme.dark ? 0.24 : 0.14)
             : chip.hovered ? Theme.withAlpha(Theme.text, Theme.hoverOpacity * 2)
             : Theme.withAlpha(Theme.surface, Theme.dark ? 0.72 : 0.88)
        border.width: 1
        border.color: chip.selected ? Theme.withAlpha(Theme.brand, Theme.dark ? 0.5 : 0.36)
                                    : Theme.withAlpha(Theme.outlineVariant, 0.48)
        Behavior on color { ColorAnimation { duration: Theme.motion(120) } }
        FocusRing {
            cornerRadius: height / 2
            visible: chip.visualFocus
        }
    }
    contentItem: Text {
        id: label
        text: chip.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font.pixelSize: Theme.labelLarge.font.pixelSize
        font.weight: chip.selected ? Font.Bold : Font.Medium
        color: chip.selected ? Theme.brand : Theme.text
    }
    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
