/*
 * Divides an album frame into one rectangle per item, in item order, with the outer cells of
 * multi-item layouts reaching the frame's edges. AlbumGeometry wraps the same list for QML.
 */
#include "ui/chat/album_geometry.h"

namespace corvena::ui {

QList<QRectF> albumCells(int count, QSizeF frame) {
    constexpr qreal gap = 3;
    const qreal w = frame.width();
    const qreal h = frame.height();
    QList<QRectF> cells;
    if (count <= 0) {
        return cells;
    }
    if (count == 2) {
        const qreal half = (w - gap) / 2;
        cells << QRectF(0, 0, half, h) << QRectF(half + gap, 0, half, h);
        return cells;
    }
    if (count == 5) {
        const qreal half = (w - gap) / 2;
        const qreal rowHeight = (h - gap) / 2;
        cells << QRectF(0, 0, half, rowHeight) << QRectF(half + gap, 0, half, rowHeight);
        // In a frame 303 wide the upper cells are 150 wide and the lower ones 99, at x 0, 102 and
        // 204; both rows end at 303.
        const qreal third = (w - 2 * gap) / 3;
        for (int i = 0; i < 3; ++i) {
            cells << QRectF(i * (third + gap), rowHeight + gap, third, rowHeight);
        }
        return cells;
    }
    const qreal large = 2 * (w - gap) / 3;
    cells << QRectF(0, 0, large, h);
    if (count > 1) {
        // Four items in 303 by 306 give a large cell 200 wide and three cells of 100 by 100 at x
        // 203, y 0, 103 and 206.
        const qreal cellHeight = (h - gap * (count - 2)) / (count - 1);
        for (int k = 1; k < count; ++k) {
            cells << QRectF(large + gap, (k - 1) * (cellHeight + gap), w - gap - large, cellHeight);
        }
    }
    return cells;
}

QVariantList AlbumGeometry::cells(int count, qreal width, qreal height) const {
    QVariantList list;
    for (const QRectF& cell : albumCells(count, QSizeF(width, height))) {
        list.append(cell);
    }
    return list;
}

}  // namespace corvena::ui
