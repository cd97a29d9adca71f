// A dropped meeting room: two retries after 1.2 s and 2.4 s, a failure after
// them, and a removal or a deleted room that ends the meeting at once.
#include "core/calls/meeting_reconnect.h"

#include <gtest/gtest.h>

#include "support/realtime_test_timers.h"

namespace corvena::calls {
namespace {

using namespace std::chrono_literals;

// Reports room drops to a MeetingReconnect and checks the answer: a notice while a retry waits, or
// a failure text when none will follow. The timers are fired by hand and a rejoin is merely
// counted, so a test says itself through connected() when the room is back. Drops without a
// connection between them add up, and a connection starts the count again.
constexpr auto kRetrying = "网络切换，正在自动重连…";
constexpr auto kLost = "会议连接已断开，请重试连接";

// `timers` stands before `reconnect` because members are initialised in order and `reconnect` is
// built from it. The callback holds `this`, so a fixture must stay where it was made.
struct ReconnectFixture {
    std::shared_ptr<apitest::ManualTimers> timers = std::make_shared<apitest::ManualTimers>();
    int rejoins = 0;
    MeetingReconnect reconnect{timers, [this] { ++rejoins; }};
};

TEST(MeetingReconnectTest, RetriesAfterOnePointTwoThenTwoPointFourSecondsAndFailsOnTheThirdDrop) {
    ReconnectFixture f;
    auto first = f.reconnect.disconnected(QStringLiteral("unknown"), false);
    EXPECT_EQ(first.notice, QString::fromUtf8(kRetrying));
    EXPECT_FALSE(first.failure);
    // The timer is picked by its delay, so this line also checks the 1.2 seconds.
    f.timers->fireOnly(1200ms);
    EXPECT_EQ(f.rejoins, 1);

    // The rejoin did not connect before the room dropped again.
    auto second = f.reconnect.disconnected(QString(), false);
    EXPECT_EQ(second.notice, QString::fromUtf8(kRetrying));
    f.timers->fireOnly(2400ms);
    EXPECT_EQ(f.rejoins, 2);

    // Both retries are used up: the answer is a failure without a notice, and no timer is left.
    auto third = f.reconnect.disconnected(QStringLiteral("unknown"), false);
    EXPECT_EQ(third.failure, QString::fromUtf8(kLost));
    EXPECT_FALSE(third.notice);
    EXPECT_FALSE(third.refreshFirst);
    EXPECT_TRUE(f.timers->live().empty());
}

TEST(MeetingReconnectTest, AConnectionStartsTheRetriesOver) {
    ReconnectFixture f;
    f.reconnect.disconnected(QStringLiteral("unknown"), false);
    f.timers->fireOnly(1200ms);
    f.reconnect.disconnected(QStringLiteral("unknown"), false);
    f.timers->fireOnly(2400ms);
    // Without this call the next drop would be the third and would fail; with it the wait is 1.2
    // seconds again.
    f.reconnect.connected();
    EXPECT_EQ(f.reconnect.disconnected(QStringLiteral("unknown"), false).notice,
              QString::fromUtf8(kRetrying));
    f.timers->fireOnly(1200ms);
    EXPECT_EQ(f.rejoins, 3);
}

TEST(MeetingReconnectTest, DropsThatNeverRetry) {
    struct Case {
        const char* reason;
        bool joinRunning;
        const char* failure;
        bool refreshFirst;
    };
    // A removal and a deleted room ask for a refresh before the failure; the other two do not.
    const Case cases[] = {
        {"participantRemoved", false, "你已被移出本次会议", true},
        {"roomDeleted", false, "会议已结束", true},
        {"clientInitiated", false, kLost, false},
        // A join already under way is not doubled.
        {"unknown", true, kLost, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        ReconnectFixture f;
        const auto outcome = f.reconnect.disconnected(QString::fromUtf8(c.reason), c.joinRunning);
        EXPECT_EQ(outcome.failure, QString::fromUtf8(c.failure));
        EXPECT_EQ(outcome.refreshFirst, c.refreshFirst);
        EXPECT_FALSE(outcome.notice);
        EXPECT_TRUE(f.timers->live().empty());
    }
}

TEST(MeetingReconnectTest, ARemovalWhileARetryWaitsCancelsTheRetry) {
    ReconnectFixture f;
    f.reconnect.disconnected(QStringLiteral("unknown"), false);
    ASSERT_TRUE(f.reconnect.waiting());
    // The pending retry has to go, or the removed member would try to join again 1.2 seconds
    // later.
    f.reconnect.disconnected(QStringLiteral("participantRemoved"), false);
    EXPECT_FALSE(f.reconnect.waiting());
    EXPECT_TRUE(f.timers->live().empty());
    EXPECT_EQ(f.rejoins, 0);
}

}  // namespace
}  // namespace corvena::calls
