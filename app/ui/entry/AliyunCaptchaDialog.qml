import QtQuick
import QtQuick.Controls
import Corvena.Ui

// Where a page shows its CAPTCHA dialog: a modal popup that opens while the
// host has a CAPTCHA page and tells the host when it closed.
Item {
    id: root
    required property CaptchaDialogHost host

    Popup {
        id: popup
        objectName: "captcha-dialog"
        parent: Overlay.overlay
        modal: true
        focus: true
        anchors.centerIn: Overlay.overlay
        width: Math.min(400, (parent ? parent.width : 400) - 32)
        height: Math.min(root.host.dialogHeight(parent ? parent.height : 720), (parent ? parent.height : 720) - 32)
        padding: 0
        // A submit under way is not cut short by a stray click.
        closePolicy: root.host.page && root.host.page.submittingParam
                     ? Popup.NoAutoClose : Popup.CloseOnEscape | Popup.CloseOnPressOutside

        Overlay.modal: DialogScrim {}

        background: Rectangle {
            radius: 20
            color: Theme.surface
            border.width: 0.75
            border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
        }

        // Named by its file rather than as a type, so the web engine loads when a page
        // first asks for a CAPTCHA, not with every window that could show one.
        contentItem: Loader {
            id: content
            function show(page) {
                if (page)
                    setSource(Qt.resolvedUrl("AliyunCaptchaPage.qml"), { page: page })
                else
                    source = ""
            }
            Component.onCompleted: show(root.host.page)
        }

        onClosed: root.host.dialogClosed()
    }

    Connections {
        target: root.host
        function onPageChanged() {
            content.show(root.host.page)
            if (root.host.page)
                popup.open()
            else
                popup.close()
        }
    }
}
