/*
 * Checks which edges a point in a 1100 by 720 window takes hold of for resizing, with one test for
 * each point in a table.
 */
#include "host/host_window.h"

#include <gtest/gtest.h>

namespace {

using corvena::host::resizeEdgesAt;

struct BandCase {
    QPointF at;
    Qt::Edges edges;
};
// googletest finds this overload through the argument's namespace and shows the point, not raw
// bytes, for a failing case.
void PrintTo(const BandCase& c, std::ostream* os) {
    *os << '(' << c.at.x() << ',' << c.at.y() << ')';
}

class ResizeBandTest : public ::testing::TestWithParam<BandCase> {};

TEST_P(ResizeBandTest, EightPixelsOnEachEdgeWithCornersFirst) {
    EXPECT_EQ(resizeEdgesAt(GetParam().at, QSize(1100, 720)), GetParam().edges);
}

// Pixels count from 0, so the right band is x 1092 to 1099 and the bottom band y 712 to 719.
// (1091,300) misses and (1092,300) hits; (7,8) is just below the top band, so only the left edge
// remains.
INSTANTIATE_TEST_SUITE_P(Points, ResizeBandTest,
                         ::testing::Values(BandCase{{0, 0}, Qt::TopEdge | Qt::LeftEdge},
                                           BandCase{{7, 7}, Qt::TopEdge | Qt::LeftEdge},
                                           BandCase{{7, 8}, Qt::LeftEdge}, BandCase{{8, 8}, {}},
                                           BandCase{{550, 7}, Qt::TopEdge},
                                           BandCase{{1092, 0}, Qt::TopEdge | Qt::RightEdge},
                                           BandCase{{1091, 300}, {}}, BandCase{{1092, 300}, Qt::RightEdge},
                                           BandCase{{550, 711}, {}}, BandCase{{550, 712}, Qt::BottomEdge},
                                           BandCase{{0, 719}, Qt::BottomEdge | Qt::LeftEdge},
                                           BandCase{{1099, 719}, Qt::BottomEdge | Qt::RightEdge}));

}  // namespace
