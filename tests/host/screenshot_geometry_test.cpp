/*
 * Calls the selection and drawing geometry directly, with no window or event loop, and compares
 * the answers with literal coordinates on a 1600 x 1000 screen. Most tests walk a table in which a
 * row holds the inputs and the hand-worked result, and stream enough of the row to identify it
 * when it fails. The layout built by layoutToolbar is then fed to the hit tests and to cursorAt,
 * so those expectations depend on its pixel positions. The mosaic tests work on real images: a
 * gradient supplies averages that can be predicted, and target starts as the selection's cut of
 * it.
 */
#include "host/screenshot_geometry.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cmath>

// The overlay's arithmetic as tables: handles, drags, the toolbar's layout,
// the arrow and the mosaic cells.
namespace {

using namespace corvena::host::screenshot;

const QSize kScreen(1600, 1000);

// Turns the four edges into text in the order left, top, right, bottom, so a failed comparison
// prints readable numbers. An empty Edges{} appears as "0,0,0,0", which is how the layout table
// expects a missing style row.
std::string show(const Edges& e) {
    return std::to_string(e.left) + "," + std::to_string(e.top) + "," + std::to_string(e.right) + "," +
           std::to_string(e.bottom);
}

struct HandleCase {
    Edges selection;
    QPoint point;
    int handle;
};

// The reach is inclusive and measured per axis: (107, 93) is 7 away from the corner (100, 100)
// both ways and hits, while (108, 100) is 8 away and misses. Among corners the order counts as
// well: on the 10 x 10 selection, (105, 100) is 5 from both top corners and the left one is
// expected.
TEST(ScreenshotGeometryTest, HandlesAreFoundCornersFirstWithinSevenPixels) {
    const Edges s{100, 100, 300, 200};
    const Edges small{100, 100, 110, 110};
    const HandleCase cases[] = {
        {s, {100, 100}, TopLeftHandle},
        {s, {107, 93}, TopLeftHandle},
        {s, {108, 100}, NoHandle},
        {s, {300, 100}, TopRightHandle},
        {s, {100, 200}, BottomLeftHandle},
        {s, {306, 207}, BottomRightHandle},
        {s, {200, 100}, TopHandle},
        {s, {193, 200}, BottomHandle},
        {s, {100, 150}, LeftHandle},
        {s, {300, 157}, RightHandle},
        {s, {150, 150}, NoHandle},
        {s, {300, 158}, NoHandle},
        // Where a corner and a middle both reach, the corner wins.
        {small, {105, 100}, TopLeftHandle},
        {small, {110, 105}, TopRightHandle},
        // Under 4 x 4 there are no handles.
        {Edges{10, 10, 13, 40}, {10, 10}, NoHandle},
    };
    for (const HandleCase& c : cases) {
        EXPECT_EQ(hitTestHandle(c.selection, c.point), c.handle)
            << show(c.selection) << " at " << c.point.x() << "," << c.point.y();
    }
    // The drawn square is 8 x 8 and centred on its handle: the corner (300, 200) gives 296 and
    // 196. It is a separate measure from the wider 7-pixel reach used for hits.
    EXPECT_EQ(handleSquare(s, BottomRightHandle), QRect(296, 196, 8, 8));
    EXPECT_EQ(handleSquare(s, TopHandle), QRect(196, 96, 8, 8));
    EXPECT_EQ(handleSquare(s, LeftHandle), QRect(96, 146, 8, 8));
}

// The result is computed while the table is built, so the loop only compares; what names the
// failing row.
struct DragCase {
    const char* what;
    Edges result;
    Edges expected;
};

// A move keeps the size and shortens the offset: the 200 x 100 selection sent far right and down
// stops at 1600 - 200 = 1400 and 1000 - 100 = 900. A resize clamps only the edges its handle owns
// and may leave them crossed, as in left 350 with right 300. Ordering the edges is left to
// settledSelection, which also clips to the screen.
TEST(ScreenshotGeometryTest, DragsStopAtTheScreenEdges) {
    const Edges s{100, 100, 300, 200};
    const DragCase cases[] = {
        {"moved", movedSelection(s, {40, -30}, kScreen), {140, 70, 340, 170}},
        {"moved against the left edge", movedSelection(s, {-500, 0}, kScreen), {0, 100, 200, 200}},
        {"moved past the far corner", movedSelection(s, {5000, 5000}, kScreen), {1400, 900, 1600, 1000}},
        {"top-left past bottom-right",
         resizedSelection(s, TopLeftHandle, {250, 150}, kScreen),
         {350, 250, 300, 200}},
        {"right edge past the screen",
         resizedSelection(s, RightHandle, {5000, 40}, kScreen),
         {100, 100, 1600, 200}},
        {"top edge past the screen",
         resizedSelection(s, TopHandle, {-50, -500}, kScreen),
         {100, 0, 300, 200}},
        {"bottom-left", resizedSelection(s, BottomLeftHandle, {-20, 30}, kScreen), {80, 100, 300, 230}},
        {"crossed, settled", settledSelection(Edges{350, 250, 300, 200}, kScreen), {300, 200, 350, 250}},
        {"dragged off screen, settled",
         settledSelection(Edges{500, 500, -40, 2000}, kScreen),
         {0, 500, 500, 1000}},
    };
    for (const DragCase& c : cases) {
        EXPECT_EQ(show(c.result), show(c.expected)) << c.what;
    }
}

// One placement: the selection and tool go in, the expected toolbar and style row come out. An
// empty styleRow means that no row is shown.
struct LayoutCase {
    const char* what;
    Edges selection;
    int tool;
    Edges toolbar;
    Edges styleRow;
};

// The toolbar is 384 x 40 and lines up with the selection's right edge, 8 pixels below it: 900 -
// 384 = 516 and 600 + 8 = 608. The 36-pixel style row follows after a gap of 6, at 654. With the
// selection's bottom at 990 the bar would end at 1038, so it moves above, to 800 - 8 - 40 = 752,
// and the row goes on its far side, at 710.
TEST(ScreenshotGeometryTest, ToolbarSitsBelowAboveOrInsideTheSelection) {
    const LayoutCase cases[] = {
        {"below, right-aligned", {400, 300, 900, 600}, NoTool, {516, 608, 900, 648}, {}},
        {"below with the style row",
         {400, 300, 900, 600},
         Rectangle,
         {516, 608, 900, 648},
         {516, 654, 776, 690}},
        {"above a selection at the bottom",
         {400, 800, 900, 990},
         Pen,
         {516, 752, 900, 792},
         {516, 710, 776, 746}},
        {"inside a full-screen selection",
         {0, 0, 1600, 1000},
         Arrow,
         {1208, 910, 1592, 950},
         {1208, 956, 1468, 992}},
        {"8 pixels inside the right edge", {1300, 100, 1598, 300}, NoTool, {1208, 308, 1592, 348}, {}},
        {"narrow mosaic row", {1300, 100, 1598, 300}, Mosaic, {1208, 308, 1592, 348}, {1208, 354, 1314, 390}},
        {"narrow selection at the left", {0, 100, 50, 150}, NoTool, {8, 158, 392, 198}, {}},
        {"a short screen", {20, 8, 500, 80}, Text, {116, 8, 500, 48}, {116, 54, 376, 90}},
    };
    for (const LayoutCase& c : cases) {
        // One row needs a screen only 100 pixels high, where the bar fits neither below nor above;
        // it is picked out by its what text, so renaming that row changes the screen it runs on.
        const QSize screen = std::string(c.what) == "a short screen" ? QSize(1600, 100) : kScreen;
        const ToolbarLayout layout = layoutToolbar(c.selection, true, DragMode::None, c.tool, screen);
        EXPECT_EQ(show(layout.toolbar), show(c.toolbar)) << c.what;
        EXPECT_EQ(show(layout.styleRow), show(c.styleRow)) << c.what;
        EXPECT_EQ(layout.buttons.size(), 9u) << c.what;
        // A chosen tool brings three widths. Mosaic has no colours, which is why its row is 106
        // pixels wide instead of 260.
        EXPECT_EQ(layout.widths.size(), c.tool == NoTool ? 0u : 3u) << c.what;
        EXPECT_EQ(layout.colours.size(), c.tool == NoTool || c.tool == Mosaic ? 0u : 6u) << c.what;
    }
    // No toolbar without a selection, nor while one is being dragged out.
    EXPECT_TRUE(layoutToolbar({400, 300, 900, 600}, false, DragMode::None, NoTool, kScreen).empty());
    EXPECT_TRUE(layoutToolbar({400, 300, 900, 600}, true, DragMode::Selecting, NoTool, kScreen).empty());
}

// The toolbar starts at (516, 608), so the points are written as offsets from 516. The first
// button covers offsets 8 to 41 and rows 612 to 643; offset 42 and row 644 already miss, and a
// miss returns 0. DragMode::Moving is passed here, so a toolbar must exist while the selection is
// being moved.
TEST(ScreenshotGeometryTest, ButtonsAndChoicesAreHitHalfOpen) {
    const ToolbarLayout layout = layoutToolbar({400, 300, 900, 600}, true, DragMode::Moving, Pen, kScreen);
    struct Hit {
        QPoint point;
        int button;
    };
    const Hit hits[] = {
        {{516 + 8, 612}, Rectangle},
        {{516 + 41, 643}, Rectangle},
        {{516 + 42, 620}, 0},
        {{516 + 44, 620}, Ellipse},
        {{516 + 150, 620}, 0},
        {{516 + 185, 620}, Mosaic},
        {{516 + 200, 620}, Text},
        {{516 + 224, 620}, UndoButton},
        {{516 + 260, 620}, 0},
        {{516 + 270, 620}, CancelButton},
        {{516 + 375, 620}, ConfirmButton},
        {{516 + 376, 620}, 0},
        {{516 + 100, 611}, 0},
        {{516 + 100, 644}, 0},
    };
    for (const Hit& h : hits) {
        EXPECT_EQ(layout.buttonAt(h.point), h.button) << h.point.x() - 516 << "," << h.point.y();
    }
    // Widths are 24-pixel squares and colours 20-pixel squares, half-open like the buttons: 528 +
    // 24 = 552 and 622 + 20 = 642 fall into gaps and give a null pointer.
    ASSERT_NE(layout.widthAt({528, 660}), nullptr);
    EXPECT_EQ(layout.widthAt({528, 660})->value, 2);
    EXPECT_EQ(layout.widthAt({584 + 23, 683})->value, 7);
    EXPECT_EQ(layout.widthAt({552, 670}), nullptr);
    EXPECT_EQ(layout.colourAt({622, 662})->value, 0xFF3B30);
    EXPECT_EQ(layout.colourAt({747 + 19, 681})->value, 0x1C1C1E);
    EXPECT_EQ(layout.colourAt({642, 670}), nullptr);
}

// The order of precedence shows in the rows: toolbar and style row first, then the handles even
// with Pen chosen, then the inside of the selection, where the tool decides. (520, 688) touches no
// choice, since these start at x 528, yet the row's bare padding still gives the hand.
TEST(ScreenshotGeometryTest, CursorFollowsWhatIsUnderThePointer) {
    const Edges s{400, 300, 900, 600};
    const ToolbarLayout bar = layoutToolbar(s, true, DragMode::None, Pen, kScreen);
    struct CursorCase {
        QPoint point;
        int tool;
        Qt::CursorShape cursor;
    };
    const CursorCase cases[] = {
        {{530, 620}, Pen, Qt::PointingHandCursor}, {{520, 688}, Pen, Qt::PointingHandCursor},
        {{400, 300}, Pen, Qt::SizeFDiagCursor},    {{900, 600}, Pen, Qt::SizeFDiagCursor},
        {{650, 300}, Pen, Qt::SizeVerCursor},      {{900, 300}, Pen, Qt::SizeBDiagCursor},
        {{400, 450}, Pen, Qt::SizeHorCursor},      {{650, 450}, NoTool, Qt::SizeAllCursor},
        {{650, 450}, Text, Qt::IBeamCursor},       {{650, 450}, Pen, Qt::CrossCursor},
        {{100, 100}, NoTool, Qt::CrossCursor},
    };
    for (const CursorCase& c : cases) {
        EXPECT_EQ(cursorAt(bar, s, true, c.tool, c.point), c.cursor) << c.point.x() << "," << c.point.y();
    }
}

// The radius in these rows is 3 x width + 6 and the cell twice that: width 7 gives 27 and 54. Text
// size and dot go in steps, so widths 3 and 4 share 22 and 5, and width 0 gets the values of the
// thinnest stroke.
TEST(ScreenshotGeometryTest, StrokeWidthSetsTextSizeDotAndMosaic) {
    struct WidthCase {
        int width, text, dot, radius, cell;
    };
    for (const WidthCase& c :
         {WidthCase{2, 16, 3, 12, 24}, WidthCase{3, 22, 5, 15, 30}, WidthCase{4, 22, 5, 18, 36},
          WidthCase{7, 28, 7, 27, 54}, WidthCase{0, 16, 3, 6, 12}}) {
        EXPECT_EQ(textSizeFor(c.width), c.text) << c.width;
        EXPECT_EQ(widthDotRadiusFor(c.width), c.dot) << c.width;
        EXPECT_EQ(mosaicRadiusFor(c.width), c.radius) << c.width;
        EXPECT_EQ(mosaicCellFor(c.width), c.cell) << c.width;
    }
}

// A 10-pixel arrow has its head cut to 4.5, while at 100 pixels and width 4 the head is 26, below
// the limit of 45. The shaft ends 0.7 of a head before the tip (100 - 18.2 = 81.8) and the corners
// lie 0.55 of a head to the sides (14.3). A 1.4-pixel drag is not drawn, and its other fields are
// not checked.
TEST(ScreenshotGeometryTest, ArrowHeadIsAtMostFortyFivePercent) {
    struct ArrowCase {
        QPointF start, end;
        int width;
        bool drawn;
        double head;
        QPointF shaftEnd, corner1, corner2;
    };
    const ArrowCase cases[] = {
        {{0, 0}, {10, 0}, 3, true, 4.5, {6.85, 0}, {5.5, 2.475}, {5.5, -2.475}},
        {{0, 0}, {100, 0}, 4, true, 26, {81.8, 0}, {74, 14.3}, {74, -14.3}},
        {{0, 0}, {60, 80}, 2, true, 17, {52.86, 70.48}, {42.32, 72.01}, {57.28, 60.79}},
        {{5, 5}, {6, 6}, 7, false, 0, {}, {}, {}},
    };
    for (const ArrowCase& c : cases) {
        const ArrowShape shape = arrowShape(c.start, c.end, c.width);
        EXPECT_EQ(shape.drawn, c.drawn);
        if (!c.drawn) {
            continue;
        }
        EXPECT_NEAR(shape.headLength, c.head, 1e-9);
        EXPECT_EQ(shape.tip, c.end);
        const auto close = [](QPointF a, QPointF b) {
            return std::hypot(a.x() - b.x(), a.y() - b.y()) < 1e-6;
        };
        EXPECT_TRUE(close(shape.shaftEnd, c.shaftEnd)) << shape.shaftEnd.x() << "," << shape.shaftEnd.y();
        EXPECT_TRUE(close(shape.corner1, c.corner1)) << shape.corner1.x() << "," << shape.corner1.y();
        EXPECT_TRUE(close(shape.corner2, c.corner2)) << shape.corner2.x() << "," << shape.corner2.y();
    }
}

// A capture whose red is the column, green the row and blue 7, so a cell's
// average is its first column and row plus half its size.
QImage gradient(QSize size) {
    // Averages round down: columns 0 to 29 have a mean of 14.5, so the tests add 14. The values
    // wrap at 256, so a cell has to stay below column and row 256 for that sum to hold.
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            image.setPixel(x, y, qRgb(x % 256, y % 256, 7));
        }
    }
    return image;
}

class ScreenshotMosaicFixture : public ::testing::Test {
protected:
    // target is cut using the two members above it, so the declaration order matters. Stamping
    // changes target only; capture stays the source of the averages.
    const QImage capture = gradient({240, 200});
    const Edges selection{10, 20, 110, 100};  // 100 x 80
    QImage target = capture.copy(selection.toRect());
};

// stampMosaic takes its point relative to the selection's corner, not to the screen. The point
// (40, 40) is 25 away on both axes from the centre (15, 15) of cell (0, 0), but only 5 and 25 away
// from the centre (45, 15) of cell (30, 0). A cell is replaced whole or not at all.
TEST_F(ScreenshotMosaicFixture, StampAveragesTheCellsNearThePoint) {
    stampMosaic(capture, selection, target, {40, 40}, 3);  // r 15, cells of 30
    struct Cell {
        QPoint corner;
        bool affected;
    };
    // (0,0) lies just outside the reach: 15² + 15² + 25² + 25² > 30² + 15².
    for (const Cell& cell :
         {Cell{{0, 0}, false}, Cell{{30, 0}, true}, Cell{{0, 30}, true}, Cell{{30, 30}, true}}) {
        for (int y = cell.corner.y(); y < cell.corner.y() + 30; ++y) {
            for (int x = cell.corner.x(); x < cell.corner.x() + 30; ++x) {
                const QRgb expected = cell.affected
                                          ? qRgb(10 + cell.corner.x() + 14, 20 + cell.corner.y() + 14, 7)
                                          : capture.pixel(10 + x, 20 + y);
                ASSERT_EQ(target.pixel(x, y), expected) << x << "," << y;
            }
        }
    }
    // Beyond the visited cells nothing changed.
    EXPECT_EQ(target.pixel(70, 70), capture.pixel(80, 90));
}

// (99, 79) is the selection's last pixel. The capture goes on beyond it, so averaging a full
// 30-pixel cell would add 14 to column 90; the clipped cell has ten columns and adds 4.
TEST_F(ScreenshotMosaicFixture, CellsAtTheSelectionEdgeAreClippedToIt) {
    stampMosaic(capture, selection, target, {99, 79}, 3);
    // Columns 90..99 and rows 60..79: the averages of what lies inside.
    EXPECT_EQ(target.pixel(95, 70), qRgb(10 + 90 + 4, 20 + 60 + 9, 7));
    EXPECT_EQ(target.pixel(60, 70), qRgb(10 + 60 + 14, 20 + 60 + 9, 7));
}

// Unlike stampMosaic, the stroke takes points in overlay coordinates: y 60 is row 40 of the
// target. Averaging pixels that are already stamped would make the result depend on the order and
// on the repeated stroke.
TEST_F(ScreenshotMosaicFixture, StrokesReadOnlyTheCaptureSoOverlapsAgree) {
    const std::vector<QPoint> across = {{12, 60}, {108, 60}};
    const std::vector<QPoint> down = {{60, 22}, {60, 98}};
    QImage one = target;
    stampMosaicStroke(capture, selection, one, across, 3);
    stampMosaicStroke(capture, selection, one, down, 3);
    QImage other = target;
    stampMosaicStroke(capture, selection, other, down, 3);
    stampMosaicStroke(capture, selection, other, across, 3);
    stampMosaicStroke(capture, selection, other, across, 3);
    EXPECT_EQ(one, other);
    // Every pixel of the stroked row took its cell's colour, the steps
    // between the two points included.
    for (int x = 0; x < 100; ++x) {
        // Integer division finds the cell's first column: x 75 gives 60 and a red of 10 + 60 + 14
        // = 84.
        const int cell = x / 30 * 30;
        EXPECT_EQ(qRed(one.pixel(x, 40)), 10 + cell + (cell == 90 ? 4 : 14)) << x;
    }
}

// The grid starts at the selection's corner, so columns 53 and 54 of the target belong to
// different cells, while (54, 54) and (107, 107) are opposite ends of the same one.
TEST(ScreenshotMosaicTest, WideStrokesUseCellsAlignedToTheSelectionCorner) {
    const QImage capture = gradient({400, 300});
    const Edges selection{30, 40, 230, 240};
    QImage target = capture.copy(selection.toRect());
    stampMosaic(capture, selection, target, {60, 60}, 7);  // r 27, cells of 54
    EXPECT_EQ(target.pixel(53, 60), qRgb(30 + 26, 40 + 54 + 26, 7));
    EXPECT_EQ(target.pixel(54, 60), qRgb(30 + 54 + 26, 40 + 54 + 26, 7));
    EXPECT_EQ(target.pixel(107, 107), target.pixel(54, 54));
}

}  // namespace
