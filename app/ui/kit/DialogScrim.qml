import QtQuick
import Corvena.Ui

// The dimmed backdrop behind a modal dialog (a popup's Overlay.modal).
Rectangle {
    color: Theme.withAlpha("black", Theme.dialogShadowOpacity + 0.1)
}
