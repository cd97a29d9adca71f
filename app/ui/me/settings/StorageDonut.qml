import QtQuick
import QtQuick.Shapes
import Corvena.Ui

// The ring of the listed cache by category; one full outline ring when empty.
Item {
    id: donut
    // {category, start, sweep} in radians.
    property var arcs: []
    required property StorageOverviewState state
    readonly property real stroke: 26
    readonly property real radius: (Math.min(width, height) - 36 - stroke) / 2

    function colourOf(category) {
        return category === 0 ? Theme.brand : donut.state.categoryColour(category)
    }

    Shape {
        anchors.fill: parent
        visible: donut.arcs.length === 0
        ShapePath {
            strokeColor: Theme.outlineVariant
            strokeWidth: donut.stroke
            fillColor: "transparent"
            capStyle: ShapePath.FlatCap
            PathAngleArc {
                centerX: donut.width / 2
                centerY: donut.height / 2
                radiusX: donut.radius
                radiusY: donut.radius
                startAngle: 0
                sweepAngle: 360
            }
        }
    }
    Repeater {
        model: donut.arcs
        delegate: Shape {
            required property var modelData
            anchors.fill: parent
            ShapePath {
                strokeColor: donut.colourOf(modelData.category)
                strokeWidth: donut.stroke
                fillColor: "transparent"
                capStyle: ShapePath.FlatCap
                PathAngleArc {
                    centerX: donut.width / 2
                    centerY: donut.height / 2
                    radiusX: donut.radius
                    radiusY: donut.radius
                    startAngle: modelData.start * 180 / Math.PI
                    sweepAngle: modelData.sweep * 180 / Math.PI
                }
            }
        }
    }
}
