// Where an album's cells sit in its 4:3 frame.
#include "ui/chat/album_geometry.h"

#include <gtest/gtest.h>

namespace corvena::ui {
namespace {

TEST(AlbumGeometryTest, CellsForEachCount) {
    const QSizeF frame(300, 225);
    struct Case {
        int count;
        QList<QRectF> cells;
    };
    const QList<Case> cases = {
        {2, {QRectF(0, 0, 148.5, 225), QRectF(151.5, 0, 148.5, 225)}},
        {3, {QRectF(0, 0, 198, 225), QRectF(201, 0, 99, 111), QRectF(201, 114, 99, 111)}},
        {5,
         {QRectF(0, 0, 148.5, 111), QRectF(151.5, 0, 148.5, 111), QRectF(0, 114, 98, 111),
          QRectF(101, 114, 98, 111), QRectF(202, 114, 98, 111)}},
        // One alone takes the large cell and leaves the column empty.
        {1, {QRectF(0, 0, 198, 225)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(albumCells(c.count, frame), c.cells);
    }
    // Six: the large cell and a column of five.
    const QList<QRectF> six = albumCells(6, frame);
    ASSERT_EQ(six.size(), 6);
    EXPECT_EQ(six[0], QRectF(0, 0, 198, 225));
    EXPECT_DOUBLE_EQ(six[5].bottom(), 225);
    EXPECT_DOUBLE_EQ(six[1].height(), (225 - 12) / 5.0);
    EXPECT_TRUE(albumCells(0, frame).isEmpty());
}

}  // namespace
}  // namespace corvena::ui
