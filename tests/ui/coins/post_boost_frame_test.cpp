// The boost frame's rules without a window: shown until the expiry, which
// ends it on its own, and turning only while on screen, allowed and asked for.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "support/realtime_test_timers.h"
#include "ui/coins/boost_look.h"
#include "ui/coins/post_boost_frame_state.h"

namespace corvena::ui {
namespace {

using apitest::ManualTimers;

class PostBoostFrameTest : public ::testing::Test {
protected:
    void SetUp() override { frame.setTime(clock, timers); }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    PostBoostFrameState frame;
};

TEST_F(PostBoostFrameTest, PastExpiryShowsThePlainCardAndStartsNoTimer) {
    frame.setExpiresAt(clock->now().addSecs(-1));
    EXPECT_FALSE(frame.active());
    EXPECT_TRUE(timers->live().empty());
    frame.place(0, 200, 800);
    EXPECT_FALSE(frame.animates());
}

TEST_F(PostBoostFrameTest, ExpiryWhileShownEndsTheFrame) {
    frame.setExpiresAt(clock->now().addSecs(90));
    frame.place(100, 200, 800);
    ASSERT_TRUE(frame.active());
    EXPECT_TRUE(frame.animates());
    ASSERT_EQ(timers->live().size(), 1U);
    EXPECT_EQ(timers->live().front()->delay, std::chrono::milliseconds(90000));

    clock->advance(std::chrono::seconds(90));
    timers->fireOnly();
    EXPECT_FALSE(frame.active());
    EXPECT_FALSE(frame.animates());

    // A new expiry re-arms the frame.
    frame.setExpiresAt(clock->now().addSecs(60));
    EXPECT_TRUE(frame.active());
    EXPECT_EQ(timers->live().size(), 1U);
}

TEST_F(PostBoostFrameTest, TurnsOnlyOnScreenWithMotionAllowedAndAskedFor) {
    frame.setExpiresAt(clock->now().addDays(1));
    const struct {
        qreal top;
        qreal height;
        bool animation;
        bool reduced;
        bool turns;
    } cases[] = {
        {100, 200, true, false, true},    // on screen
        {-199, 200, true, false, true},   // its last line still shows
        {-200, 200, true, false, false},  // scrolled away above
        {800, 200, true, false, false},   // below the window
        {100, 200, false, false, false},  // the boost asks for a still ring
        {100, 200, true, true, false},    // reduced motion
    };
    for (const auto& c : cases) {
        frame.setAnimation(c.animation);
        frame.setReducedMotion(c.reduced);
        frame.place(c.top, c.height, 800);
        EXPECT_EQ(frame.animates(), c.turns) << c.top << " " << c.animation << " " << c.reduced;
    }
    // A window without a height yet changes nothing.
    frame.setAnimation(true);
    frame.setReducedMotion(false);
    frame.place(100, 200, 800);
    frame.place(-1000, 200, 0);
    EXPECT_TRUE(frame.animates());
}

TEST(BoostLookTest, ChampagneStyleIsDrawnAsSuper) {
    EXPECT_TRUE(BoostLook::isSuper(QStringLiteral("standard"), QStringLiteral("champagne_f")));
    EXPECT_TRUE(BoostLook::isSuper(QStringLiteral("super"), QString()));
    EXPECT_FALSE(BoostLook::isSuper(QStringLiteral("standard"), QStringLiteral("clear_blue")));
    BoostLook look;
    look.setSuperTier(true);
    EXPECT_EQ(look.accent(), QColor::fromRgba(0xFF8E6B2E));
    look.setDark(true);
    EXPECT_EQ(look.accent(), QColor::fromRgba(0xFFD6B26D));
    EXPECT_DOUBLE_EQ(look.ringWidth(), 1.15);
    look.setSuperTier(false);
    EXPECT_EQ(look.buttonFill(), QColor::fromRgba(0xFF7CA2DB));
    EXPECT_DOUBLE_EQ(look.ringWidth(), 0.95);
}

}  // namespace
}  // namespace corvena::ui
