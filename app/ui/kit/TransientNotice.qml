import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// An inline notice: shows its content for 2 s after it appears and after
// every change of `message`, then gives way to `replacement` (nothing when
// unset). A persistent notice stays. Without content of its own it shows the
// kit's notice box with `message` as its text, and nothing for an empty text.
Item {
    id: notice
    property var message
    property bool persistent: false
    property Component replacement: null
    default property alias content: own.data
    // The look of the built-in box.
    property color tone: Theme.error
    property string iconName: "error_outline"

    readonly property bool hasOwnContent: own.children.length > 0
    readonly property string text: message === undefined || message === null ? "" : String(message)
    readonly property bool showing: clock.shown && (hasOwnContent || text.length > 0)

    implicitWidth: showing ? (hasOwnContent ? own.childrenRect.width : box.implicitWidth)
                           : (later.item ? later.implicitWidth : 0)
    implicitHeight: showing ? (hasOwnContent ? own.childrenRect.height : box.implicitHeight)
                            : (later.item ? later.implicitHeight : 0)
    visible: showing || later.item !== null
    Accessible.role: Accessible.AlertMessage
    Accessible.name: showing && !hasOwnContent ? text : ""

    TransientNoticeState {
        id: clock
        message: notice.message
        persistent: notice.persistent
    }

    Item {
        id: own
        anchors.fill: parent
        visible: notice.showing && notice.hasOwnContent
    }

    Rectangle {
        id: box
        anchors.fill: parent
        visible: notice.showing && !notice.hasOwnContent
        implicitWidth: row.implicitWidth + 28
        implicitHeight: row.implicitHeight + 20
        radius: 14
        color: Theme.withAlpha(notice.tone, Theme.dark ? 0.16 : 0.09)
        border.width: 0.75
        border.color: Theme.withAlpha(notice.tone, 0.35)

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
                Layout.alignment: Qt.AlignTop
                text: notice.text
                wrapMode: Text.Wrap
                font: Theme.bodyMedium.font
                color: notice.tone
            }
        }
    }

    Loader {
        id: later
        anchors.fill: parent
        active: !notice.showing && notice.replacement !== null
        sourceComponent: notice.replacement
    }
}
