// The window's toast, the inline notice's clock and the rate-limit dialog's
// rules, without a window: timers fire by hand and the clock moves by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "core/api/records/client_records.h"
#include "core/base/clock.h"
#include "support/realtime_test_timers.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/rate_limit_boundary.h"
#include "ui/kit/transient_notice_state.h"

namespace corvena::ui {
namespace {

using namespace std::chrono_literals;
using apitest::ManualTimers;

// Drives the toast, the inline notice and the rate-limit dialog through calls, signals, hand-fired
// timers and a hand-moved clock, so no test waits in real time. In the first two groups the object
// under test shares a ManualTimers with its test, which fires the pending timer by its length or
// checks that none is left. The dialog tests use a clock instead: a source emits a notice, the
// boundary decides from its view, its open dialog and the time passed, and showingChanged feeds a
// count of openings.
class AppNoticeTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    // Built from the timers, so it has to stay below them: members are initialized in the order
    // they are declared.
    AppNotice notice{timers};
};

TEST_F(AppNoticeTest, ANewToastReplacesTheOldAndHasItsOwnTwoSeconds) {
    notice.show(u"已复制"_qs);
    const int first = notice.serial();
    notice.show(u"操作未完成，请重试"_qs);

    EXPECT_TRUE(notice.showing());
    EXPECT_EQ(notice.text(), u"操作未完成，请重试"_qs);
    // The toast shows before and after the replacement, so the serial is what tells the two apart
    // even if their texts were equal.
    EXPECT_NE(notice.serial(), first);
    // The first toast's timer is gone; the second's runs its full 2 s.
    timers->fireOnly(2000ms);
    EXPECT_FALSE(notice.showing());
    EXPECT_TRUE(notice.text().isEmpty());
}

TEST_F(AppNoticeTest, EveryToastLastsTwoSecondsWhateverTheCallerAsks) {
    notice.show(NoticeDescription{.text = u"已保存"_qs, .action = std::nullopt, .duration = 4000ms});
    timers->fireOnly(2000ms);
    EXPECT_FALSE(notice.showing());
}

TEST_F(AppNoticeTest, TheActionHidesTheToastAndRunsOnce) {
    int runs = 0;
    notice.show(u"已删除"_qs, u"撤销"_qs, [&] { ++runs; });
    ASSERT_TRUE(notice.hasAction());
    EXPECT_EQ(notice.actionLabel(), u"撤销"_qs);

    notice.activateAction();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(notice.showing());
    // The timer must go with the toast; left running, it could fire during a later toast and cut
    // that one short.
    EXPECT_TRUE(timers->live().empty());
    notice.activateAction();
    EXPECT_EQ(runs, 1);
}

TEST_F(AppNoticeTest, AToastShownByAnActionStays) {
    // The action calls show() while activateAction() is still running. The old toast therefore has
    // to be cleared before the action runs, as hiding it afterwards would remove the new one.
    notice.show(u"已删除"_qs, u"撤销"_qs, [&] { notice.show(u"已撤销"_qs); });
    notice.activateAction();
    EXPECT_TRUE(notice.showing());
    EXPECT_EQ(notice.text(), u"已撤销"_qs);
    // The new toast was given no action, so the label and callback of the old one must not carry
    // over.
    EXPECT_FALSE(notice.hasAction());
    timers->fireOnly(2000ms);
    EXPECT_FALSE(notice.showing());
}

TEST_F(AppNoticeTest, HideRemovesTheToastAndItsTimer) {
    notice.show(u"已复制"_qs);
    notice.hide();
    EXPECT_FALSE(notice.showing());
    EXPECT_TRUE(timers->live().empty());
}

TEST(TransientNoticeStateTest, ShowsForTwoSecondsAfterEachNewMessage) {
    auto timers = std::make_shared<ManualTimers>();
    TransientNoticeState state(timers);
    state.setMessage(u"网络不可用"_qs);
    EXPECT_TRUE(state.shown());
    timers->fireOnly(2000ms);
    EXPECT_FALSE(state.shown());

    // The same message again changes nothing; a different one shows again.
    state.setMessage(u"网络不可用"_qs);
    EXPECT_FALSE(state.shown());
    EXPECT_TRUE(timers->live().empty());
    state.setMessage(u"请稍后重试"_qs);
    EXPECT_TRUE(state.shown());
    timers->fireOnly(2000ms);
    EXPECT_FALSE(state.shown());
}

TEST(TransientNoticeStateTest, APersistentNoticeNeverTimesOut) {
    auto timers = std::make_shared<ManualTimers>();
    TransientNoticeState state(timers);
    state.setMessage(u"已关闭加密"_qs);
    // Lets the notice time out first, so that the step below has to bring back a hidden notice and
    // not merely keep a visible one.
    timers->fireOnly(2000ms);
    ASSERT_FALSE(state.shown());

    // Becoming persistent shows it again, for good.
    state.setPersistent(true);
    EXPECT_TRUE(state.shown());
    EXPECT_TRUE(timers->live().empty());
    state.setMessage(u"已开启加密"_qs);
    EXPECT_TRUE(state.shown());
    // With a persistent notice a new message must not start the two-second timer either, as that
    // would hide it.
    EXPECT_TRUE(timers->live().empty());
}

class RateLimitBoundaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        boundary.subscribe(&events);
        boundary.attachView();
        // The signal comes for opening and closing alike. Adding the bool counts only openings:
        // one open and one close add 1 + 0.
        QObject::connect(&boundary, &RateLimitBoundary::showingChanged,
                         [this] { opened += boundary.showing(); });
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    api::RateLimitEvents events;
    RateLimitBoundary boundary{clock};
    int opened = 0;
};

TEST_F(RateLimitBoundaryTest, ABurstShowsOneDialogAndNoneWhileItIsOpen) {
    for (int i = 0; i < 5; ++i) {
        emit events.notice();
    }
    EXPECT_TRUE(boundary.showing());
    EXPECT_EQ(opened, 1);

    // 6 s later the first dialog is still open: nothing new.
    clock->advance(6s);
    emit events.notice();
    EXPECT_EQ(opened, 1);

    boundary.closed();
    EXPECT_FALSE(boundary.showing());
    // The clock stands at 6 s and the last dialog opened at 0 s, so the five-second gap has passed
    // and closing was all that held this one back.
    emit events.notice();
    EXPECT_TRUE(boundary.showing());
    EXPECT_EQ(opened, 2);
}

TEST_F(RateLimitBoundaryTest, AtMostOneDialogInFiveSeconds) {
    emit events.notice();
    clock->advance(1s);
    boundary.closed();
    // Brings the clock to 4.9 s after the opening, though only 3.9 s after the closing.
    clock->advance(3900ms);
    emit events.notice();
    EXPECT_FALSE(boundary.showing());
    // At exactly 5 s the next dialog may open. The gap thus runs from the opening, since counted
    // from the closing at 1 s it would last until 6 s, and the notice refused at 4.9 s did not
    // restart it.
    clock->advance(100ms);
    emit events.notice();
    EXPECT_TRUE(boundary.showing());
    EXPECT_EQ(opened, 2);
}

TEST_F(RateLimitBoundaryTest, NothingShowsWithoutADialogView) {
    boundary.detachView();
    emit events.notice();
    EXPECT_FALSE(boundary.showing());

    // The unseen notice does not hold the next one back.
    boundary.attachView();
    emit events.notice();
    EXPECT_TRUE(boundary.showing());

    // A view that goes while its dialog is open takes the dialog with it.
    boundary.detachView();
    EXPECT_FALSE(boundary.showing());
}

TEST_F(RateLimitBoundaryTest, FollowsOnlyItsCurrentSource) {
    api::RateLimitEvents other;
    // Replaces the source subscribed in SetUp instead of adding a second one, so the old source's
    // notice below goes unheard.
    boundary.subscribe(&other);
    emit events.notice();
    EXPECT_FALSE(boundary.showing());
    emit other.notice();
    EXPECT_TRUE(boundary.showing());
}

}  // namespace
}  // namespace corvena::ui
