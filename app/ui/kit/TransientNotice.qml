import QtQuick
import Corvena.Ui

// Shows a message for 2 s after it is set or changes, then nothing; the
// owner keeps the text, this only decides how long it is visible.
Item {
    id: notice
    property string text
    // What is drawn while the message is shown; it reads `notice.text`.
    default property alias content: frame.data

    implicitWidth: frame.childrenRect.width
    implicitHeight: shown ? frame.childrenRect.height : 0
    visible: shown
    property bool shown: false

    onTextChanged: restart()
    Component.onCompleted: restart()

    function restart() {
        shown = text.length > 0
        if (shown) {
            hideTimer.restart()
        } else {
            hideTimer.stop()
        }
    }

    Item {
        id: frame
        width: notice.width
        opacity: notice.shown ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 150 } }
    }

    Timer {
        id: hideTimer
        interval: 2000
        onTriggered: notice.shown = false
    }
}
