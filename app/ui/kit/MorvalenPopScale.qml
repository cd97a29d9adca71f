import QtQuick
import Corvena.Ui

// Pops its content in and out: it slides from `hiddenOffset` (a share of its
// size), grows from `hiddenScale` about `alignment` and fades in. While not
// `shown` it takes no pointer input (even while fading out) and is hidden
// from accessibility.
Item {
    id: pop
    property bool shown: true
    property int alignment: Qt.AlignCenter
    property point hiddenOffset: Qt.point(0, 0.22)
    property real hiddenScale: 0.84
    property int durationMs: 170
    default property alias content: holder.data

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    enabled: shown
    Accessible.ignored: !shown

    Item {
        id: holder
        width: pop.width
        height: pop.height
        opacity: 1
        transform: [
            Scale {
                id: grow
                origin.x: pop.alignment & Qt.AlignLeft ? 0 : pop.alignment & Qt.AlignRight ? holder.width : holder.width / 2
                origin.y: pop.alignment & Qt.AlignTop ? 0 : pop.alignment & Qt.AlignBottom ? holder.height : holder.height / 2
                xScale: 1
                yScale: 1
            },
            Translate {
                id: slide
                x: 0
                y: 0
            }
        ]
    }

    states: State {
        name: "hidden"
        when: !pop.shown
        PropertyChanges { target: holder; opacity: 0 }
        PropertyChanges { target: grow; xScale: pop.hiddenScale; yScale: pop.hiddenScale }
        PropertyChanges { target: slide; x: pop.hiddenOffset.x * holder.width; y: pop.hiddenOffset.y * holder.height }
    }

    transitions: [
        Transition {
            to: "hidden"
            NumberAnimation { target: slide; properties: "x,y"; duration: Theme.motion(pop.durationMs); easing.type: Easing.InCubic }
            NumberAnimation { target: grow; properties: "xScale,yScale"; duration: Theme.motion(pop.durationMs); easing.type: Easing.InQuad }
            NumberAnimation { target: holder; property: "opacity"; duration: Theme.motion(120); easing.type: Easing.OutQuad }
        },
        Transition {
            to: ""
            NumberAnimation { target: slide; properties: "x,y"; duration: Theme.motion(pop.durationMs); easing.type: Easing.OutCubic }
            NumberAnimation { target: grow; properties: "xScale,yScale"; duration: Theme.motion(pop.durationMs); easing.type: Easing.OutCubic }
            NumberAnimation { target: holder; property: "opacity"; duration: Theme.motion(150); easing.type: Easing.OutQuad }
        }
    ]
}
