import QtQuick
import Corvena.Ui

// The frosted capsule around the compact navigation bar.
Item {
    id: capsule
    default property alias content: inner.data

    // A soft drop shadow.
    Rectangle {
        anchors.fill: parent
        anchors.topMargin: 6
        anchors.leftMargin: 4
        anchors.rightMargin: 4
        anchors.bottomMargin: -6
        radius: 32
        color: Theme.withAlpha("black", Theme.dark ? 0.32 : 0.10)
        opacity: 0.6
    }
    Rectangle {
        anchors.fill: parent
        radius: 32
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.withAlpha(Theme.surface, Theme.dark ? 0.86 : 0.9) }
            GradientStop { position: 1; color: Theme.withAlpha(Theme.surface, Theme.dark ? 0.94 : 0.97) }
        }
        border.width: 1
        border.color: Theme.withAlpha("white", Theme.dark ? 0.10 : 0.7)
    }
    Item {
        id: inner
        anchors.fill: parent
    }
}
