// The slow decorative loops: what counts as seen, how a loop steps, holds and
// resets, and the one ticker an engine's loops share.
#include "ui/kit/ticked_motion.h"

#include <gtest/gtest.h>

#include <QQuickWindow>

#include "kit_scene.h"
#include "support/qml_view_harness.h"
#include "ui/kit/shown_rect.h"
#include "ui/kit/theme_tokens.h"

namespace corvena::ui {
namespace {

using corvena::testing::QmlViewHarness;

// A clipping list of 100 px in a 300 × 300 window, with items in, half in and out of it,
// one right of the window, a hidden one and a faded one; a seal with its running loop.
const char* const kScene = R"(
import QtQuick
import Corvena.Ui

Item {
    Flickable {
        objectName: "list"
        width: 300
        height: 100
        clip: true
        contentHeight: 1000
        Rectangle { objectName: "inside"; y: 20; width: 50; height: 50 }
        Rectangle { objectName: "edge"; y: 80; width: 50; height: 50 }
        Rectangle { objectName: "below"; y: 400; width: 50; height: 50 }
    }
    Rectangle { objectName: "beside"; x: 320; y: 150; width: 50; height: 50 }
    Item { visible: false; Rectangle { objectName: "hidden"; width: 50; height: 50 } }
    Item { opacity: 0; Rectangle { objectName: "faded"; width: 50; height: 50 } }
    Rectangle {
        id: seal
        objectName: "seal"
        y: 150
        width: 20
        height: 20
    }
    property alias motion: motion
    property alias other: other
    TickedMotion { id: motion; target: seal; period: 1000; running: true }
    TickedMotion { id: other; target: seal; period: 1000; running: false }
}
)";

class TickedMotionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ThemeTokens::install(harness.engine(), nullptr);
        harness.load(files.write(u"Scene.qml"_qs, kScene));
        ASSERT_NE(harness.root(), nullptr);
        harness.window().requestActivate();
        ASSERT_TRUE(harness.waitUntil([&] { return harness.window().isActive(); }));
        motion = harness.root()->property("motion").value<TickedMotion*>();
        other = harness.root()->property("other").value<TickedMotion*>();
        ASSERT_NE(motion, nullptr);
        // Back to a loop that has not stepped yet, whatever the real ticker did while the window came up.
        motion->setRunning(false);
        motion->setRunning(true);
    }

    kittest::SceneFiles files;
    QmlViewHarness harness{QSize(300, 300)};
    TickedMotion* motion = nullptr;
    TickedMotion* other = nullptr;
};

TEST_F(TickedMotionTest, SeenIsThePartInsideTheWindowAndEveryClip) {
    struct Case {
        const char* name;
        QRectF seen;
    };
    for (const Case& c : {Case{"inside", {0, 20, 50, 50}}, Case{"edge", {0, 80, 50, 20}}, Case{"below", {}},
                          Case{"beside", {}}, Case{"hidden", {}}, Case{"faded", {}}}) {
        EXPECT_EQ(shownRect(harness.find(QString::fromLatin1(c.name))), c.seen) << c.name;
    }
    // Scrolled: the row inside leaves the list, the one below comes in.
    harness.find(u"list"_qs)->setProperty("contentY", 350);
    EXPECT_TRUE(shownRect(harness.find(u"inside"_qs)).isEmpty());
    EXPECT_EQ(shownRect(harness.find(u"below"_qs)), QRectF(0, 50, 50, 50));
    EXPECT_TRUE(TickedMotion::windowAwake(harness.find(u"seal"_qs)));
}

TEST_F(TickedMotionTest, StepsOnlyWhileSeenAndResumesWhereItStood) {
    motion->step(1000);  // the first step only starts the clock
    EXPECT_EQ(motion->phase(), 0);
    motion->step(1090);
    EXPECT_DOUBLE_EQ(motion->phase(), 0.09);

    QQuickItem* seal = harness.find(u"seal"_qs);
    seal->setVisible(false);
    motion->step(1180);
    motion->step(1270);
    EXPECT_DOUBLE_EQ(motion->phase(), 0.09);
    seal->setVisible(true);
    motion->step(1360);
    EXPECT_DOUBLE_EQ(motion->phase(), 0.18);

    // A stall moves the loop on by a few steps only, and a cycle wraps to the start.
    motion->step(9000);
    EXPECT_DOUBLE_EQ(motion->phase(), 0.45);
    for (qint64 at = 9090; at <= 9090 + 5 * 90; at += 90) {
        motion->step(at);
    }
    EXPECT_NEAR(motion->phase(), 0.99, 1e-9);
    motion->step(9090 + 6 * 90);
    EXPECT_NEAR(motion->phase(), 0.08, 1e-9);
}

TEST_F(TickedMotionTest, StopsBackAtTheStartUnlessItHoldsItsPlace) {
    motion->step(0);
    motion->step(270);
    motion->setRunning(false);
    EXPECT_EQ(motion->phase(), 0);

    motion->setHoldPhase(true);
    motion->setRunning(true);
    motion->step(1000);
    motion->step(1270);
    motion->setRunning(false);
    EXPECT_DOUBLE_EQ(motion->phase(), 0.27);
    motion->step(1360);  // a stopped loop ignores steps
    EXPECT_DOUBLE_EQ(motion->phase(), 0.27);
}

TEST_F(TickedMotionTest, TheEngineLoopsShareOneTickerThatRunsOnlyWhileOneRuns) {
    MotionTicker* ticker = MotionTicker::of(motion);
    ASSERT_NE(ticker, nullptr);
    EXPECT_TRUE(motion->attached());
    EXPECT_FALSE(other->attached());
    EXPECT_TRUE(ticker->active());
    // The real ticker moves the loop.
    EXPECT_TRUE(harness.waitUntil([&] { return motion->phase() > 0; }));

    other->setRunning(true);
    EXPECT_EQ(MotionTicker::of(other), ticker);
    motion->setRunning(false);
    EXPECT_TRUE(ticker->active());
    other->setRunning(false);
    EXPECT_FALSE(ticker->active());
    EXPECT_EQ(harness.engine().findChildren<MotionTicker*>().size(), 1);
}

TEST_F(TickedMotionTest, AnInactiveWindowStandsStill) {
    QWindow elsewhere;
    elsewhere.resize(50, 50);
    elsewhere.show();
    elsewhere.requestActivate();
    ASSERT_TRUE(harness.waitUntil([&] { return !harness.window().isActive(); }));
    EXPECT_FALSE(TickedMotion::windowAwake(harness.find(u"seal"_qs)));
    motion->step(0);
    motion->step(90);
    EXPECT_EQ(motion->phase(), 0);
}

}  // namespace
}  // namespace corvena::ui
