import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// Tells the user that the server turned a request down as too frequent. The
// boundary decides when; the dialog only shows and reports its closing.
Popup {
    id: dialog
    objectName: "rate-limit-dialog"
    required property RateLimitBoundary boundary

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(380, (parent ? parent.width : 380) - 48)
    padding: 24
    topPadding: 22
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    Overlay.modal: DialogScrim {}
    background: DialogSurface {}

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.motion(150); easing.type: Easing.OutCubic }
        NumberAnimation { property: "scale"; from: 0.96; to: 1; duration: Theme.motion(180); easing: Theme.glide }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Theme.motion(120); easing.type: Easing.InCubic }
    }

    Component.onCompleted: {
        boundary.attachView()
        if (boundary.showing)
            open()
    }
    Component.onDestruction: boundary.detachView()
    onClosed: boundary.closed()

    Connections {
        target: dialog.boundary
        function onShowingChanged() {
            if (dialog.boundary.showing)
                dialog.open()
            else
                dialog.close()
        }
    }

    contentItem: ColumnLayout {
        spacing: 10
        Accessible.role: Accessible.Dialog
        Accessible.name: title.text
        RowLayout {
            spacing: 10
            Icon {
                name: "hourglass_empty"
                size: 22
                color: Theme.brand
            }
            Text {
                id: title
                objectName: "rate-limit-title"
                Layout.fillWidth: true
                text: "操作提示"
                font: Theme.titleLarge.font
                color: Theme.text
            }
        }
        Text {
            objectName: "rate-limit-text"
            Layout.fillWidth: true
            text: "操作过于频繁，请稍后重试。"
            wrapMode: Text.Wrap
            font: Theme.bodyMedium.font
            lineHeight: Theme.bodyMedium.lineHeight
            color: Theme.secondaryText
        }
        FilledButton {
            objectName: "rate-limit-ok"
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 6
            implicitHeight: 42
            text: "知道了"
            focus: true
            onClicked: dialog.close()
        }
    }
}
