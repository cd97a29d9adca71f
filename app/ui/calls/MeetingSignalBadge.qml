import QtQuick
import Corvena.Ui

// The connection quality of the meeting's room in the status chip; a tap
// opens the diagnostics sheet. Nothing without a room.
Item {
    id: badge
    property MeetingControlsState controls: null
    property color onStage: "white"

    readonly property bool shown: controls !== null && controls.signalShown
    readonly property string quality: shown ? controls.signalQuality : "unknown"
    objectName: "meeting-signal-badge"
    visible: shown
    implicitWidth: shown ? 18 : 0
    implicitHeight: 18

    Icon {
        anchors.centerIn: parent
        name: badge.quality === "lost" ? "signal_cellular_connected_no_internet_0_bar"
            : badge.quality === "poor" ? "signal_cellular_alt_1_bar"
            : badge.quality === "good" ? "signal_cellular_alt_2_bar"
            : "signal_cellular_alt"
        size: 17
        color: badge.quality === "excellent" ? Theme.onlineDot
             : badge.quality === "good" ? Qt.lighter(Theme.onlineDot, 1.35)
             : badge.quality === "poor" ? Theme.tertiaryAccent
             : badge.quality === "lost" ? Theme.danger
             : Theme.withAlpha(badge.onStage, 0.45)
    }
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    HintToolTip {
        visible: hover.hovered && badge.shown
        text: badge.shown ? badge.controls.signalLabel + " · 点击查看会议诊断" : ""
    }
    TapHandler { onTapped: badge.controls.openDiagnostics() }
}
