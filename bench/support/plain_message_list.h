#pragma once

// The reference of the chat opening benchmarks: a plain ListView of a chat's
// messages, newest at the bottom, over a model with the roles "text", "time"
// and "mine", set as its "messages".
namespace corvena::bench {

inline const char* const kPlainMessageList = R"(
import QtQuick
ListView {
    required property var messages
    model: messages
    verticalLayoutDirection: ListView.BottomToTop
    spacing: 6
    delegate: Item {
        required property string text
        required property string time
        required property bool mine
        width: ListView.view.width
        height: bubble.height
        Rectangle {
            id: bubble
            x: mine ? parent.width - width - 16 : 16
            width: Math.min(parent.width * 0.7, label.implicitWidth + 24)
            height: label.implicitHeight + stamp.implicitHeight + 20
            radius: 14
            color: mine ? "#d8ecff" : "#f2f2f2"
            Text { id: label; x: 12; y: 8; width: parent.width - 24; wrapMode: Text.Wrap; text: parent.parent.text }
            Text { id: stamp; anchors.right: parent.right; anchors.rightMargin: 12; anchors.bottom: parent.bottom; anchors.bottomMargin: 6; text: parent.parent.time; font.pixelSize: 10 }
        }
    }
}
)";
;

}  // namespace corvena::bench
