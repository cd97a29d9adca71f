import QtQuick
import Corvena.Ui

// A soft shadow around a rounded card, made of a few translucent rounded
// rectangles so that it also draws with the software renderer. Place it as
// the card's first child; it sits behind the card.
Item {
    id: shadow
    // The card's corner radius.
    property real radius: 16
    // How far the shadow spreads beyond the card.
    property real spread: 8
    // How far it falls below the card.
    property real drop: spread / 3
    // The opacity where the layers overlap most.
    property real strength: 0.2
    // About one layer per 2 px keeps the steps invisible.
    readonly property int layers: Math.max(3, Math.min(14, Math.round(spread / 2)))
    // Set when the card is opaque: each layer then leaves out a hole well inside the
    // card, so that no pixel the card hides is blended once per layer at every frame.
    property bool hollow: false
    // The hole is the card inset by 2 px and by the drop towards where the shadow
    // falls, with corners that much less round, so it stays inside the card.
    readonly property bool hollowed: hollow && drop >= 0

    anchors.fill: parent
    z: -1

    Repeater {
        model: shadow.layers
        // Layer i reaches (i + 1) / n of the spread; the darkness left at
        // distance d from the card falls as (1 - d / spread)², so the
        // shadow fades out softly instead of ending in a band.
        Rectangle {
            required property int index
            readonly property real reach: shadow.spread * (index + 1) / shadow.layers
            readonly property real inner: 1 - index / shadow.layers
            readonly property real outer: 1 - (index + 1) / shadow.layers
            x: -reach
            y: -reach + shadow.drop
            width: shadow.width + 2 * reach
            height: shadow.height + 2 * reach
            radius: shadow.radius + reach
            readonly property color shade: Qt.rgba(0, 0, 0, shadow.strength * (inner * inner - outer * outer))
            color: shadow.hollowed ? "transparent" : shade
            border.width: shadow.hollowed ? reach + shadow.drop + 2 : 0
            border.color: shade
        }
    }
}
