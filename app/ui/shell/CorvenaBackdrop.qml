import QtQuick
import Corvena.Ui

// The app's backdrop: a soft diagonal wash of three colours behind the
// content. Nested backdrops paint nothing of their own.
Item {
    id: backdrop
    default property alias content: holder.data
    readonly property bool outermost: {
        for (let item = parent; item; item = item.parent) {
            if (item.isCorvenaBackdrop === true) {
                return false
            }
        }
        return true
    }
    readonly property bool isCorvenaBackdrop: true
    // The turned wash is larger than the backdrop; nothing of it may reach
    // the title bar above.
    clip: true

    Rectangle {
        anchors.fill: parent
        visible: backdrop.outermost
        gradient: Gradient {
            orientation: Gradient.Vertical
            GradientStop { position: 0; color: Qt.tint(Theme.background, Theme.withAlpha(Theme.brand, Theme.dark ? 0.10 : 0.06)) }
            GradientStop { position: 0.55; color: Theme.background }
            GradientStop { position: 1; color: Qt.tint(Theme.background, Theme.withAlpha(Theme.tertiaryAccent, Theme.dark ? 0.08 : 0.05)) }
        }
        // Turned so the wash runs from the top left to the bottom right.
        transform: Rotation { angle: -8; origin.x: backdrop.width / 2; origin.y: backdrop.height / 2 }
        scale: 1.25
    }

    Item {
        id: holder
        anchors.fill: parent
    }
}
