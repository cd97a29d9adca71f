import QtQuick
import Corvena.Ui

// The card of a modal dialog (a popup's background).
Rectangle {
    radius: 24
    color: Theme.surface
    border.width: 0.75
    border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)

    SoftShadow {
        radius: parent.radius
        spread: 16
        drop: 6
        strength: Theme.dialogShadowOpacity
        hollow: true
    }
}
