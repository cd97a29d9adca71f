import QtQuick
import Corvena.Ui

// Two to five pictures of one message in a 4:3 frame: side by side, two
// over three, or one large picture beside a column.
Item {
    id: album
    // One image source per cell (null for a video, which keeps its glyph).
    property var sources: []
    // Corners of each cell.
    property real radius: 4
    // The time on the last cell, which always sits in the bottom-right corner.
    property bool showTime: false
    property string clock
    property string mark
    property string markTooltip
    readonly property var cells: AlbumGeometry.cells(sources.length, width, height)
    // A tap on a cell: its picture or video opens in the album.
    signal cellTapped(int index)

    Repeater {
        model: album.cells.length
        MediaPlaceholder {
            required property int index
            objectName: "album-cell-" + index
            readonly property rect cell: album.cells[index]
            x: cell.x
            y: cell.y
            width: cell.width
            height: cell.height
            radius: album.radius
            imageSource: album.sources[index] || null
            showTime: album.showTime && index === album.cells.length - 1
            clock: album.clock
            mark: album.mark
            markTooltip: album.markTooltip
            TapHandler { onTapped: album.cellTapped(index) }
        }
    }
}
