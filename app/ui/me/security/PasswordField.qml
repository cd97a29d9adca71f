import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// One password field of the change form: hidden until its eye is tapped,
// with its check's message under it.
ColumnLayout {
    id: box
    property alias label: field.label
    property alias text: field.text
    property alias fieldObjectName: field.objectName
    property string error
    property bool busy: false
    property bool hidden: true
    spacing: 4

    FilledTextField {
        id: field
        Layout.fillWidth: true
        leadingIcon: "lock"
        rightPadding: 52
        echoMode: box.hidden ? TextInput.Password : TextInput.Normal
        inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
        enabled: !box.busy
        hasError: box.error.length > 0
        IconButton {
            objectName: field.objectName + "-eye"
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            iconName: box.hidden ? "visibility" : "visibility_off"
            tooltip: box.hidden ? "显示密码" : "隐藏密码"
            enabled: !box.busy
            onClicked: box.hidden = !box.hidden
        }
    }
    Text {
        visible: box.error.length > 0
        Layout.fillWidth: true
        Layout.leftMargin: 18
        text: box.error
        font: Theme.bodySmall.font
        color: Theme.error
    }
}
