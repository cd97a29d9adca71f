/*
 * Checks a hand-driven clock and the system clock, which both give UTC wall time from now() and
 * monotonic time from elapsed(). On the manual clock advance() moves both, while set() moves the
 * wall time alone.
 */
#include "core/base/clock.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include "core/base/errors.h"

namespace corvena {
namespace {

using namespace std::chrono_literals;

TEST(ManualClockTest, MovesOnlyWhenTold) {
    // 11:00 at an offset of 8 * 3600 seconds is 03:00 UTC.
    ManualClock clock(QDateTime(QDate(2026, 1, 2), QTime(11, 0), QTimeZone(8 * 3600)));
    EXPECT_EQ(clock.now(), QDateTime(QDate(2026, 1, 2), QTime(3, 0), Qt::UTC));
    EXPECT_EQ(clock.now().timeSpec(), Qt::UTC);

    clock.advance(90s);
    EXPECT_EQ(clock.now(), QDateTime(QDate(2026, 1, 2), QTime(3, 1, 30), Qt::UTC));
    EXPECT_EQ(clock.elapsed(), 90s);

    // The wall clock may jump back; monotonic time stays.
    clock.set(QDateTime(QDate(2025, 6, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(clock.now().date(), QDate(2025, 6, 1));
    EXPECT_EQ(clock.elapsed(), 90s);
    // A refused step must leave the count unchanged.
    EXPECT_THROW(clock.advance(-1ms), StateException);
    EXPECT_EQ(clock.elapsed(), 90s);
}

TEST(SystemClockTest, AnswersUtcAndMonotonicTime) {
    const auto clock = Clock::system();
    EXPECT_EQ(clock->now().timeSpec(), Qt::UTC);
    const auto first = clock->elapsed();
    // Two quick reads may return the same tick, so equality is allowed.
    EXPECT_GE(clock->elapsed(), first);
}

}  // namespace
}  // namespace corvena
