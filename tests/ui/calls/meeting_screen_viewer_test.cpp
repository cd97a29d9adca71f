// The screen viewer's zoom limits and its self-hiding tool bar.
#include <gtest/gtest.h>

#include "support/realtime_test_timers.h"
#include "ui/calls/meeting_screen_viewer_state.h"

namespace corvena::ui {
namespace {

using apitest::ManualTimers;

// Drives the viewer's state without a window: a sharer and a 1000 x 600 area are set, then it is
// opened. Zoom and pan are read back as numbers, and the tool bar's hiding is stepped by firing
// manual timers instead of waiting.
class ScreenViewerTest : public ::testing::Test {
protected:
    ScreenViewerTest() {
        // Set before `open`, which starts the hide timer that the tests fire by hand.
        viewer.setTimers(timers);
        viewer.setUserId(QStringLiteral("u1"));
        viewer.setAreaWidth(1000);
        viewer.setAreaHeight(600);
        viewer.open();
    }
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    MeetingScreenViewerState viewer;
};

TEST_F(ScreenViewerTest, ZoomStaysBetweenTheUnzoomedSizeAndFiveTimes) {
    for (int i = 0; i < 40; ++i) {
        viewer.wheel(120, 900, 500);
    }
    EXPECT_DOUBLE_EQ(viewer.scale(), 5.0);
    // Panned as far as the zoomed screen reaches, never past its edge.
    viewer.panBy(100000, -100000);
    // At five times, 1000 becomes 5000, which is 4000 too wide; half of that lies on each side, so
    // the pan stops at 2000. The height gives 600 * 4 / 2 = 1200.
    EXPECT_DOUBLE_EQ(viewer.panX(), 1000 * 4 / 2.0);
    EXPECT_DOUBLE_EQ(viewer.panY(), -600 * 4 / 2.0);
    for (int i = 0; i < 80; ++i) {
        viewer.wheel(-120, 10, 10);
    }
    EXPECT_DOUBLE_EQ(viewer.scale(), 1.0);
    EXPECT_DOUBLE_EQ(viewer.panX(), 0);
    // A factor of 0.1 would give a scale of 0.1, but the lower limit holds it at 1.
    viewer.zoomBy(0.1, 0, 0);
    EXPECT_DOUBLE_EQ(viewer.scale(), 1.0);
    viewer.panBy(50, 50);
    EXPECT_DOUBLE_EQ(viewer.panX(), 0) << "nothing to pan when unzoomed";
}

TEST_F(ScreenViewerTest, TheChromeHidesAfterThreeSecondsAndTapsToggleIt) {
    EXPECT_TRUE(viewer.chromeVisible());
    timers->fireOnly(MeetingScreenViewerState::kAutoHide);
    EXPECT_FALSE(viewer.chromeVisible());
    viewer.tap();
    EXPECT_TRUE(viewer.chromeVisible());
    viewer.tap();
    EXPECT_FALSE(viewer.chromeVisible());
    EXPECT_TRUE(timers->live().empty()) << "hiding by tap leaves no timer";
    viewer.tap();
    viewer.zoomBy(3, 500, 300);
    viewer.reset();  // double tap: unzoomed, and the chrome stays another 3 s
    EXPECT_DOUBLE_EQ(viewer.scale(), 1.0);
    // Exactly one timer means that the tap's timer was replaced, not joined by a second.
    ASSERT_EQ(timers->live().size(), 1U);
    timers->fireOnly(MeetingScreenViewerState::kAutoHide);
    EXPECT_FALSE(viewer.chromeVisible());
}

TEST_F(ScreenViewerTest, AnotherSharerResetsTheZoomAndShowsTheChromeAgain) {
    viewer.zoomBy(3, 500, 300);
    // The chrome is hidden first so that its return can be put down to the new sharer.
    timers->fireOnly();
    ASSERT_FALSE(viewer.chromeVisible());
    viewer.setUserId(QStringLiteral("u2"));
    EXPECT_DOUBLE_EQ(viewer.scale(), 1.0);
    EXPECT_TRUE(viewer.chromeVisible());
    timers->fireOnly(MeetingScreenViewerState::kAutoHide);
    EXPECT_FALSE(viewer.chromeVisible());
    int closes = 0;
    QObject::connect(&viewer, &MeetingScreenViewerState::closeRequested, [&closes] { ++closes; });
    viewer.close();
    EXPECT_EQ(closes, 1);
}

}  // namespace
}  // namespace corvena::ui
