import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The frame of a sticker page shown over the window: a title bar with
// "返回" and the page's content below it, with a snack bar.
Popup {
    id: frame
    property string title
    default property alias content: body.data
    property bool leavable: true
    function snack(text) { snackBar.show(text) }

    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(560, (parent ? parent.width : 560) - 32)
    height: Math.min(640, (parent ? parent.height : 640) - 48)
    padding: 0
    closePolicy: leavable ? (Popup.CloseOnEscape | Popup.CloseOnPressOutside) : Popup.NoAutoClose
    Overlay.modal: DialogScrim {}
    background: DialogSurface {}

    contentItem: Item {
        ColumnLayout {
            anchors.fill: parent
            spacing: 0
            RowLayout {
                Layout.fillWidth: true
                Layout.preferredHeight: 56
                Layout.leftMargin: 8
                Layout.rightMargin: 16
                IconButton {
                    objectName: "sticker-page-back"
                    iconName: "arrow_back"
                    tooltip: "返回"
                    enabled: frame.leavable
                    onClicked: frame.close()
                }
                Text {
                    Layout.fillWidth: true
                    text: frame.title
                    font: Theme.titleLarge.font
                    color: Theme.text
                    elide: Text.ElideRight
                }
            }
            Item {
                id: body
                Layout.fillWidth: true
                Layout.fillHeight: true
            }
        }
        StickerSnack { id: snackBar }
    }
}
