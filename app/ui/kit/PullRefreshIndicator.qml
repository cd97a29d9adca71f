import QtQuick
import Corvena.Ui

// The pull-to-refresh mark over the top of a list: a round chip whose arc
// turns with the pull past the list's top and spins while the refresh runs.
// The list decides when a release refreshes; this only shows it.
Item {
    id: mark
    // How far the list is pulled past its top.
    property real pull: 0
    // The pull at which a release refreshes.
    property real threshold: 64
    property bool refreshing: false
    readonly property real progress: Math.min(1, pull / threshold)
    visible: pull > 0 || refreshing
    implicitWidth: 36
    implicitHeight: 36

    SoftShadow { radius: 18; spread: 6; drop: 2; strength: Theme.menuShadowOpacity; hollow: true }
    Rectangle {
        id: chip
        anchors.fill: parent
        radius: width / 2
        color: Theme.surface
        border.width: 1
        border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
    }
    BusySpinner {
        anchors.centerIn: parent
        width: 22
        height: 22
        thickness: 2.5
        running: mark.refreshing
        rotation: mark.refreshing ? 0 : mark.progress * 270
        opacity: mark.refreshing ? 1 : 0.35 + 0.65 * mark.progress
    }
}
