import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// What a page shows when it could not load: the reason, a way to try again
// and an optional second way out.
Item {
    id: error
    property string icon: "cloud_off"
    property string text
    property string retryText: "重试"
    property string textObjectName: "error-text"
    property string retryObjectName: "error-retry"
    property string otherText: ""
    property string otherObjectName: "error-other"
    signal retry()
    signal other()

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: Math.min(error.width - 56, 540)
        spacing: 0
        Icon {
            Layout.alignment: Qt.AlignHCenter
            name: error.icon
            size: 48
            color: Theme.secondaryText
        }
        BalancedText {
            objectName: error.textObjectName
            Layout.topMargin: 16
            Layout.fillWidth: true
            text: error.text
            font: Theme.bodyLarge.font
            lineHeight: Theme.bodyLarge.lineHeight
            color: Theme.text
        }
        FilledButton {
            objectName: error.retryObjectName
            Layout.topMargin: 20
            Layout.alignment: Qt.AlignHCenter
            text: error.retryText
            onClicked: error.retry()
        }
        TextButton {
            objectName: error.otherObjectName
            Layout.topMargin: 8
            Layout.alignment: Qt.AlignHCenter
            visible: error.otherText.length > 0
            text: error.otherText
            onClicked: error.other()
        }
    }
}
