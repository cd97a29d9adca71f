// The group chat header's meeting banner and the chat list's meeting
// indicators on manual timers against the local server: what they show,
// when they read, their pause while the app is hidden and their answers to
// refusals.
#include <gtest/gtest.h>

#include "ui/calls/group_meeting_banner_state.h"
#include "ui/calls/group_meeting_entry.h"
#include "ui/calls/group_meeting_fixture.h"

namespace corvena::ui {
namespace {

using apitest::waitUntil;

// Tests two readers of the same group call address: the banner for one open chat, and the
// indicators for the chats a list watches. A meeting is started for real on the server, or an
// answer is planted as a fault, and then a manual tick, a request or a return to view makes the
// reader ask. The server's request count shows whether a read took place, which is also how the
// tests prove that a hidden app or one backing off stays quiet.
class GroupMeetingBannerTest : public GroupMeetingFixture {
protected:
    QString groupPath(const QString& chatId) const { return QStringLiteral("/v1/calls/group/") + chatId; }
    std::size_t reads(const QString& chatId) const { return requestsTo(groupPath(chatId)); }
    // Plants a finished answer for the group's address, so the banner sees a locked meeting of two
    // although none runs on the server. It holds until the faults are cleared.
    void fakeLocked() {
        server->addFault(answer(groupPath(groupChat), 200,
                                R"({"call":{"callId":"5b0c1f7e-7d0e-4d0c-9d55-8c6f0d1f1a01","scope":"group",
                                    "kind":"audio","status":"accepted","locked":true,"participantCount":2}})"));
    }

    std::shared_ptr<apitest::ManualTimers> pollTimers = std::make_shared<apitest::ManualTimers>();
    GroupMeetingEntry entry{GroupMeetingEntryServices{}};
};

TEST_F(GroupMeetingBannerTest, AMeetingStartedByAnotherMemberShowsUpOnTheNextTick) {
    GroupMeetingBannerState banner(pollTimers, &entry);
    banner.bind(chenCalls.get(), groupChat, false);
    // The server counts a request before its answer is handled here, so the count alone is not
    // enough; loading must be over before the banner is judged.
    ASSERT_TRUE(waitUntil([&] { return reads(groupChat) == 1 && !banner.loading(); }));
    EXPECT_FALSE(banner.shown());

    startMeeting();
    pollTimers->fireOnly(GroupMeetingBannerState::kPoll);
    ASSERT_TRUE(waitUntil([&] { return banner.shown(); }));
    EXPECT_FALSE(banner.inMeeting());
    EXPECT_FALSE(banner.video());
    EXPECT_EQ(banner.subtitle(), QStringLiteral("1 人参与 · 点击加入会议"));
    EXPECT_EQ(banner.actionText(), QStringLiteral("加入"));
}

TEST_F(GroupMeetingBannerTest, InTheMeetingItOffersTheWayBackBeforeAnyRead) {
    fakeLocked();
    GroupMeetingBannerState banner(pollTimers, &entry);
    banner.bind(linCalls.get(), groupChat, true);
    ASSERT_TRUE(waitUntil([&] { return banner.shown() && !banner.loading(); }));
    EXPECT_TRUE(banner.locked());
    EXPECT_EQ(banner.subtitle(), QStringLiteral("会议已锁定 · 暂不可加入"));
    EXPECT_EQ(banner.actionText(), QString());

    // The planted answer has to go before the real meeting starts, or a later read would bring the
    // locked one back.
    server->clearFaults();
    startMeeting();
    // Shown from the user's own call at once, never as locked.
    EXPECT_TRUE(banner.inMeeting());
    EXPECT_FALSE(banner.locked());
    EXPECT_EQ(banner.subtitle(), QStringLiteral("1 人参与 · 点击返回会议"));
    EXPECT_EQ(banner.actionText(), QStringLiteral("返回"));
}

TEST_F(GroupMeetingBannerTest, OnlyRefusalsOfAccessHideTheBanner) {
    startMeeting();
    struct Case {
        int status;
        bool shownAfter;
    };
    // 401 last: the client takes it as the end of the session.
    for (const Case& given :
         {Case{429, true}, Case{500, true}, Case{403, false}, Case{404, false}, Case{401, false}}) {
        SCOPED_TRACE(given.status);
        // Each round has a new banner that first shows the running meeting, so a refusal that hid
        // the last one cannot affect the next.
        GroupMeetingBannerState banner(pollTimers, &entry);
        banner.bind(chenCalls.get(), groupChat, false);
        ASSERT_TRUE(waitUntil([&] { return banner.shown() && !banner.loading(); }));
        server->addFault(answer(groupPath(groupChat), given.status, R"({"message":"不行"})"));
        // Counted after the first read has ended, so the wait below is satisfied only by the read
        // that meets the refusal.
        const std::size_t before = reads(groupChat);
        banner.requestRead();
        ASSERT_TRUE(waitUntil([&] { return reads(groupChat) > before && !banner.loading(); }));
        EXPECT_EQ(banner.shown(), given.shownAfter);
        // Without this the next round's first read would be refused too, and its banner would
        // never show.
        server->clearFaults();
    }
}

TEST_F(GroupMeetingBannerTest, TicksDuringAReadQueueOneMoreReadAndHiddenAppsWait) {
    GroupMeetingBannerState banner(pollTimers, &entry);
    FaultRule slow;
    // The pattern is a regular expression, so the path is escaped to match literally.
    slow.pathPattern = QRegularExpression::escape(groupPath(groupChat));
    slow.delay = std::chrono::milliseconds(300);
    // Only the first read is slowed. The queued one is answered at normal speed, so the two can be
    // told apart from a third.
    slow.uses = 1;
    server->addFault(slow);
    banner.bind(chenCalls.get(), groupChat, false);
    ASSERT_TRUE(banner.loading());
    // Both ticks fall within the 300 ms of the first read. They are merged into one read that
    // follows it, so the total is 2 and not 3.
    pollTimers->fireOnly(GroupMeetingBannerState::kPoll);
    pollTimers->fireOnly(GroupMeetingBannerState::kPoll);
    ASSERT_TRUE(waitUntil([&] { return reads(groupChat) == 2 && !banner.loading(); }));
    EXPECT_EQ(reads(groupChat), 2U) << "one read and one queued";

    // While hidden, neither a tick nor a change signalled by the controller may read, so the count
    // stays at 2 until the app is visible again.
    banner.setAppVisible(false);
    pollTimers->fireOnly(GroupMeetingBannerState::kPoll);
    chenCalls->signal();
    EXPECT_EQ(reads(groupChat), 2U);
    startMeeting();
    banner.setAppVisible(true);
    ASSERT_TRUE(waitUntil([&] { return banner.shown(); }));
    EXPECT_EQ(reads(groupChat), 3U);
}

TEST_F(GroupMeetingBannerTest, ABannerBoundToAnotherChatForgetsTheOldMeetingAtOnce) {
    startMeeting();
    GroupMeetingBannerState banner(pollTimers, &entry);
    banner.bind(chenCalls.get(), groupChat, false);
    ASSERT_TRUE(waitUntil([&] { return banner.shown(); }));
    banner.bind(chenCalls.get(), otherGroup, false);
    // Checked before the new chat's first answer can arrive, so the old meeting must be dropped by
    // bind itself.
    EXPECT_FALSE(banner.shown());
    ASSERT_TRUE(waitUntil([&] { return reads(otherGroup) == 1 && !banner.loading(); }));
    EXPECT_FALSE(banner.shown());
    EXPECT_EQ(pollTimers->live().size(), 1U) << "the old chat's timer is gone";
}

TEST_F(GroupMeetingBannerTest, IndicatorsShowRunningMeetingsAndBackOffWhenLimited) {
    GroupMeetingIndicators indicators(pollTimers);
    indicators.bind(chenCalls.get());
    indicators.watch(groupChat);
    indicators.watch(otherGroup);
    ASSERT_TRUE(waitUntil([&] { return reads(groupChat) == 1 && reads(otherGroup) == 1; }));
    EXPECT_FALSE(indicators.running(groupChat));

    startMeeting();
    pollTimers->fireOnly(GroupMeetingIndicators::kPoll);
    ASSERT_TRUE(waitUntil([&] { return indicators.running(groupChat); }));
    EXPECT_FALSE(indicators.running(otherGroup));

    // A 429 keeps the indicator and skips the next ticks.
    server->addFault(answer(groupPath(groupChat), 429, R"({"message":"请求过于频繁"})"));
    pollTimers->fireOnly(GroupMeetingIndicators::kPoll);
    ASSERT_TRUE(waitUntil([&] { return indicators.backoff() > 0; }));
    EXPECT_TRUE(indicators.running(groupChat));
    server->clearFaults();
    const std::size_t limited = reads(groupChat);
    // Ticks still count the backoff down but read nothing, not even the one that brings it to 0.
    // The loop relies on that countdown to end.
    while (indicators.backoff() > 0) {
        pollTimers->fireOnly(GroupMeetingIndicators::kPoll);
    }
    EXPECT_EQ(reads(groupChat), limited);

    // Hidden: no reads; back in view: read at once.
    indicators.setAppVisible(false);
    pollTimers->fireOnly(GroupMeetingIndicators::kPoll);
    EXPECT_EQ(reads(groupChat), limited);
    // The meeting ends while the indicators are hidden, so they still show it and have to find out
    // from the read on return.
    run(linCalls->action(QStringLiteral("end")));
    indicators.setAppVisible(true);
    ASSERT_TRUE(waitUntil([&] { return !indicators.running(groupChat); }));
    EXPECT_EQ(reads(groupChat), limited + 1);

    // Any other refusal clears; a tile that goes stops its chat's reads.
    startMeeting();
    pollTimers->fireOnly(GroupMeetingIndicators::kPoll);
    ASSERT_TRUE(waitUntil([&] { return indicators.running(groupChat); }));
    server->addFault(answer(groupPath(groupChat), 403, R"({"message":"你不是该群成员"})"));
    pollTimers->fireOnly(GroupMeetingIndicators::kPoll);
    ASSERT_TRUE(waitUntil([&] { return !indicators.running(groupChat); }));
    indicators.unwatch(otherGroup);
    const std::size_t other = reads(otherGroup);
    pollTimers->fireOnly(GroupMeetingIndicators::kPoll);
    // Four reads since the limit: the return to view, the tick that found the new meeting, the one
    // refused with 403, and this last one. That it happens at all shows that a 403, unlike a 429,
    // makes no tick wait.
    ASSERT_TRUE(waitUntil([&] { return reads(groupChat) == limited + 4; }));
    EXPECT_EQ(reads(otherGroup), other);
}

}  // namespace
}  // namespace corvena::ui
