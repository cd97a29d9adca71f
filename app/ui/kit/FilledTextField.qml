import QtQuick
import QtQuick.Templates as T
import Corvena.Ui

// A filled text field with an optional leading icon and a floating label.
T.TextField {
    id: control
    property string label
    property string leadingIcon
    property bool hasError: false

    implicitWidth: 320
    implicitHeight: 56
    leftPadding: leadingIcon.length > 0 ? 52 : 18
    rightPadding: 18
    // Without a label the line is centred in the whole height, so a field
    // made lower than 56 (a 44-high search field) keeps the text whole.
    topPadding: label.length > 0 ? 24 : 0
    bottomPadding: label.length > 0 ? 8 : 0
    font: Theme.bodyLarge.font
    color: Theme.text
    selectionColor: Theme.withAlpha(Theme.brand, 0.3)
    selectedTextColor: Theme.text
    placeholderTextColor: Theme.secondaryText
    verticalAlignment: TextInput.AlignVCenter
    selectByMouse: true
    hoverEnabled: true

    background: Rectangle {
        radius: 16
        color: Theme.withAlpha(Theme.inputFill, Theme.inputFillOpacity)
        border.width: control.activeFocus ? 1.5 : 1
        border.color: control.hasError ? Theme.error
                    : control.activeFocus ? Theme.brand
                    : control.enabled ? Theme.withAlpha(Theme.hairline, 0.5) : "transparent"

        Icon {
            visible: control.leadingIcon.length > 0
            name: control.leadingIcon
            size: 20
            color: control.activeFocus ? Theme.brand : Theme.secondaryText
            anchors.left: parent.left
            anchors.leftMargin: 18
            anchors.verticalCenter: parent.verticalCenter
        }
        // A hint without a floating label, for search fields.
        Text {
            visible: control.label.length === 0 && control.placeholderText.length > 0
                     && control.length === 0 && control.preeditText.length === 0
            text: control.placeholderText
            font: control.font
            color: control.placeholderTextColor
            x: control.leftPadding
            width: parent.width - control.leftPadding - control.rightPadding
            elide: Text.ElideRight
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            visible: control.label.length > 0
            text: control.label
            font: (control.activeFocus || control.length > 0) ? Theme.labelSmall.font : Theme.bodyMedium.font
            color: control.activeFocus ? Theme.brand : Theme.secondaryText
            x: control.leftPadding
            y: (control.activeFocus || control.length > 0) ? 8 : (parent.height - height) / 2
            Behavior on y { NumberAnimation { duration: Theme.motion(120); easing.type: Easing.OutCubic } }
        }
    }
}
