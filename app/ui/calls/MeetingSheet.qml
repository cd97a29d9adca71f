import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// A bottom sheet of the meeting page: a drag handle, a heading with an
// optional line under it and scrolling content, at most `maximumHeight`
// high. Shown while `shown`; a dismissal (Escape, a press outside) calls
// `dismissed`, which the controls answer by closing the sheet.
Popup {
    id: sheet
    property bool shown: false
    property string title
    property string subtitle
    property real maximumHeight: 520
    default property alias content: column.data
    signal dismissed()

    parent: Overlay.overlay
    modal: true
    focus: true
    // Opened and closed by `shown` (a binding on `visible` would break on the first dismissal).
    onShownChanged: shown ? open() : close()
    Component.onCompleted: if (shown) open()
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? parent.height - height - 10 : 0
    width: parent ? Math.min(560, parent.width - 20) : 560
    height: Math.min(implicitHeight, maximumHeight, parent ? parent.height - 24 : maximumHeight)
    topPadding: 10
    leftPadding: 20
    rightPadding: 20
    bottomPadding: 18
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: if (sheet.shown) sheet.dismissed()
    Overlay.modal: DialogScrim {}
    background: DialogSurface {}
    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.motion(140); easing.type: Easing.OutCubic }
    }

    contentItem: ColumnLayout {
        spacing: 0
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 12
            width: 36
            height: 4
            radius: 2
            color: Theme.withAlpha(Theme.text, 0.18)
        }
        Text {
            Layout.fillWidth: true
            visible: sheet.title.length > 0
            text: sheet.title
            font: Theme.titleMedium.font
            color: Theme.text
            wrapMode: Text.Wrap
        }
        Text {
            Layout.fillWidth: true
            Layout.topMargin: 4
            visible: sheet.subtitle.length > 0
            text: sheet.subtitle
            font: Theme.bodySmall.font
            color: Theme.secondaryText
            wrapMode: Text.Wrap
        }
        Flickable {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 10
            Layout.preferredHeight: column.implicitHeight
            contentHeight: column.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            ColumnLayout {
                id: column
                width: parent.width
                spacing: 6
            }
        }
    }
}
