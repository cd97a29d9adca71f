import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// An inline notice that shows its text for 2 s and then folds away; a new
// text shows again for 2 s.
Item {
    id: notice
    property string text
    property color tone: Theme.error
    property string iconName: "error_outline"
    readonly property bool showing: shownText.length > 0
    property string shownText

    implicitWidth: row.implicitWidth + 28
    implicitHeight: showing ? row.implicitHeight + 20 : 0
    visible: showing
    Accessible.role: Accessible.AlertMessage
    Accessible.name: shownText

    onTextChanged: show()
    Component.onCompleted: show()

    function show() {
        shownText = text
        if (text.length > 0)
            hideTimer.restart()
        else
            hideTimer.stop()
    }

    Timer {
        id: hideTimer
        interval: 2000
        onTriggered: notice.shownText = ""
    }

    Rectangle {
        anchors.fill: parent
        radius: 14
        color: Theme.withAlpha(notice.tone, Theme.dark ? 0.16 : 0.09)
        border.width: 0.75
        border.color: Theme.withAlpha(notice.tone, 0.35)
    }
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 10
        Icon {
            name: notice.iconName
            size: 20
            color: notice.tone
            Layout.alignment: Qt.AlignTop
        }
        Text {
            objectName: "transient-notice-text"
            Layout.fillWidth: true
            text: notice.shownText
            Layout.alignment: Qt.AlignTop
            wrapMode: Text.Wrap
            font: Theme.bodyMedium.font
            color: notice.tone
        }
    }
}
