import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// A modal sheet that rises from the window's bottom edge, at most `maxWidth` wide. It is
// never taller than the window less `topGap`: content that does not fit scrolls, so its
// last button stays reachable at every window size. The children form one column.
Popup {
    id: sheet
    property real maxWidth: 560
    property real topGap: 24
    // Room left below and beside a sheet that floats above the edge.
    property real bottomGap: 0
    property real sideGap: 0
    // The drag handle at the top of the column.
    property bool handle: true
    property alias columnSpacing: body.spacing
    default property alias content: body.data
    readonly property real windowHeight: parent ? parent.height : 0

    parent: Overlay.overlay
    modal: true
    focus: true
    width: parent ? Math.min(parent.width - 2 * sideGap, maxWidth) : maxWidth
    height: Math.min(implicitHeight, Math.max(0, windowHeight - topGap - bottomGap))
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: Math.max(0, windowHeight - height - bottomGap)
    padding: 24
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    Overlay.modal: DialogScrim {}
    background: DialogSurface {}

    contentItem: Flickable {
        id: scroller
        implicitWidth: body.implicitWidth
        implicitHeight: body.implicitHeight + (sheet.handle ? grip.height + body.spacing : 0)
        contentWidth: width
        contentHeight: implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Rectangle {
            id: grip
            visible: sheet.handle
            anchors.horizontalCenter: parent.horizontalCenter
            width: 36
            height: 4
            radius: 2
            color: Theme.withAlpha(Theme.secondaryText, 0.4)
        }
        ColumnLayout {
            id: body
            y: sheet.handle ? grip.height + spacing : 0
            width: scroller.width
            spacing: 10
        }
    }
}
