// The meeting entitlements page's controller against the local server: its
// figures, buying seats and video hours, the coin check, and a purchase
// whose answer was lost.
#include <gtest/gtest.h>

#include "ui/calls/group_meeting_fixture.h"
#include "ui/calls/meeting_entitlements_page_state.h"

namespace corvena::ui {
namespace {

using apitest::waitUntil;

// Drives a MeetingEntitlementsPageState against the fixture's local server and checks the texts
// and flags it offers. SetUp starts a meeting and gives 林晓 a quota; a test then opens a page
// through page(), which returns once the first load has settled. The page's side effects are
// collected in the fixture: notices in a list, recharges in a counter, purchases in the server's
// request log. Polls run when a test fires the shared manual timers. Faults replace the server's
// answers where a test needs a lost, late or unusual one.
class MeetingEntitlementsTest : public GroupMeetingFixture {
protected:
    void SetUp() override {
        // The base comes first: it provides the server and the users that startMeeting() and the
        // quota below rely on.
        GroupMeetingFixture::SetUp();
        callId = startMeeting();
        // The tests read these back: 3600 seconds show as 60 minutes in total, 90 as the time
        // used, and 1000 as the coins.
        server->state().setMeetingQuota(lin, {3600, 0, 90, 1000});
    }

    // Opens the page as the given user, with a new session, and waits for its first load. Nothing
    // here asks for that load, so the state starts it itself. Each call therefore adds a request
    // for the figures to the server's log, which matters to tests that count loads.
    std::unique_ptr<MeetingEntitlementsPageState> page(const QString& userId) {
        MeetingEntitlementsServices services;
        services.client =
            client(server->httpOrigin(), server->state().createSession(userId).token, std::nullopt, false);
        services.callId = callId;
        services.accountKey = userId;
        // Shared with the fixture, so that a test can fire the poll of a page it has already
        // opened.
        services.timers = pollTimers;
        // This callback and the next one write into the fixture, so a page must not outlive the
        // test that opened it.
        services.notice = [this](const QString& text) { notices.append(text); };
        services.recharge = [this]() -> QCoro::Task<void> {
            ++recharges;
            co_return;
        };
        auto state = std::make_unique<MeetingEntitlementsPageState>(std::move(services));
        // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
        // function that returns one. A load that times out is reported, and the test goes on with
        // the page as it is.
        EXPECT_TRUE(waitUntil([&] { return state->hasData() && !state->loading(); }));
        return state;
    }

    // Builds the path for this test's meeting. Faults and log lookups share it, so callId must be
    // set before either is used.
    QString path(const char* tail) const {
        return QStringLiteral("/v1/calls/") + callId + QLatin1String(tail);
    }

    // Lists the idempotency keys of the purchases the server has logged, in log order. A body
    // without the key gives an empty string, so the request still counts. Wait for a purchase to
    // finish before calling this, or its record may not be there yet.
    std::vector<std::string> purchaseKeys() const {
        std::vector<std::string> keys;
        for (const auto& record : server->log().withPath(path("/entitlements/purchase"))) {
            keys.push_back(api::Json::parse(record.body.toStdString()).value("idempotencyKey", ""));
        }
        return keys;
    }

    QString callId;
    std::shared_ptr<apitest::ManualTimers> pollTimers = std::make_shared<apitest::ManualTimers>();
    QStringList notices;
    int recharges = 0;
};

TEST_F(MeetingEntitlementsTest, TheHostSeesTheMeetingsFiguresAndItsFirstSeatPackageChosen) {
    const auto host = page(lin);
    EXPECT_EQ(host->participants(), QStringLiteral("1 / 8 人"));
    EXPECT_DOUBLE_EQ(host->participantFill(), 1.0 / 8);
    // 3600 seconds less 90 used leave 3510, or 58.5 minutes, shown as 59. The 90 used seconds are
    // 1.5 minutes, shown as 2. Both figures round up here, so together they read 61 rather than
    // 60.
    EXPECT_EQ(host->remaining(), QStringLiteral("剩余 59 分钟"));
    EXPECT_EQ(host->used(), QStringLiteral("已用 2 分钟 / 共 60 分钟"));
    EXPECT_EQ(host->quality(), QStringLiteral("标清（省流）（1×）"));
    EXPECT_EQ(host->extraHour(), QStringLiteral("600 金币/小时"));
    EXPECT_EQ(host->balance(), QStringLiteral("1000 金币"));
    EXPECT_TRUE(host->canManage());
    EXPECT_TRUE(host->videoPurchaseOffered());
    EXPECT_EQ(host->chosenSize(), 50);
    EXPECT_EQ(host->buyText(), QStringLiteral("购买 +50 人 · 300 金币"));
    EXPECT_TRUE(host->buyEnabled());

    // An ordinary member cannot manage the meeting's seats but is still offered video hours.
    const auto member = page(chen);
    EXPECT_FALSE(member->canManage());
    EXPECT_TRUE(member->videoPurchaseOffered());
}

TEST_F(MeetingEntitlementsTest, FiguresPastTheDoubleAndTheRangeReadExactly) {
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so reading it exactly means it
    // stays an integer throughout. 1e19 and 18446744073709551615 exceed a signed 64-bit integer
    // and stop at 9223372036854775807. Fractions are cut, not rounded: 2.9 gives 2 and 40.7 gives
    // 40. The option whose size is the text "50" is not the one chosen.
    const struct {
        const char* options;
        const char* buy;
    } cases[] = {
        {R"([{"size":9007199254740993,"costCoins":1e19}])",
         "购买 +9007199254740993 人 · 9223372036854775807 金币"},
        {R"([{"size":18446744073709551615,"costCoins":2.9}])", "购买 +9223372036854775807 人 · 2 金币"},
        {R"([{"size":"50","costCoins":300},{"size":40.7,"costCoins":2.5}])", "购买 +40 人 · 2 金币"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        FaultRule figures =
            answer(path("/entitlements"), 200,
                   QStringLiteral(R"({"participantCount":1,"maxParticipants":8,"canManage":true,)"
                                  R"("coinBalance":"1000","capacityOptions":%1})")
                       .arg(QString::fromUtf8(c.options))
                       .toUtf8());
        server->addFault(figures);
        const auto host = page(lin);
        EXPECT_EQ(host->buyText(), QString::fromUtf8(c.buy));
        // Removed so that the next round is answered by its own figures alone.
        server->clearFaults();
    }
}

TEST_F(MeetingEntitlementsTest, ALostAnswerIsRetriedWithTheSameKeyAndCountsOnce) {
    const auto host = page(lin);
    // This package costs 500 coins, as the balance below shows: 1000 before, 500 after.
    host->select(100);
    FaultRule lost;
    lost.method = "POST";
    // The pattern is a regular expression, so the path is escaped to match literally.
    lost.pathPattern = QRegularExpression::escape(path("/entitlements/purchase"));
    lost.dropConnection = true;
    // Spent by the first attempt; the second one gets the server's real answer.
    lost.uses = 1;
    server->addFault(lost);
    host->buyCapacity();
    ASSERT_TRUE(waitUntil([&] { return notices.size() == 1; }));
    EXPECT_TRUE(notices[0].startsWith(QStringLiteral("购买失败（"))) << notices[0].toStdString();
    // The failure must release the page, or the second buyCapacity() could not send anything.
    EXPECT_FALSE(host->busy());

    host->buyCapacity();
    ASSERT_TRUE(waitUntil([&] { return notices.size() == 2; }));
    // 8 seats plus 100 make 108, and 1000 coins less 500 leave 500. Had both attempts counted, the
    // limit would be 208 and the coins gone.
    EXPECT_EQ(notices[1], QStringLiteral("已为本场增加 100 人，当前上限 108 人"));
    EXPECT_EQ(host->balance(), QStringLiteral("500 金币"));

    // Settled: the next purchase is a new intent.
    host->buyCapacity();
    // Waiting for the third notice makes sure that the third request is in the log before the keys
    // are read.
    ASSERT_TRUE(waitUntil([&] { return notices.size() == 3; }));
    const auto keys = purchaseKeys();
    ASSERT_EQ(keys.size(), 3U);
    // The retry repeats the key of the attempt with the unknown outcome, which lets the server
    // recognise it as the same purchase. Once an answer has arrived, the next purchase carries a
    // new key.
    EXPECT_EQ(keys[0], keys[1]);
    EXPECT_NE(keys[1], keys[2]);
    EXPECT_TRUE(QString::fromStdString(keys[0]).startsWith(QStringLiteral("meeting-entitlement")));
}

TEST_F(MeetingEntitlementsTest, TheNoticeReadsTheLimitAfterThePurchaseNotFromARunningPoll) {
    const auto host = page(lin);
    // A poll that set out before the purchase and answers the old limit late.
    FaultRule stale =
        answer(path("/entitlements"), 200,
               R"({"participantCount":1,"maxParticipants":8,"canManage":true,"coinBalance":"1000",
                                 "capacityOptions":[{"size":50,"costCoins":300}]})");
    stale.delay = std::chrono::milliseconds(400);
    // The poll uses this answer up, so the load that follows the purchase reads the server's real
    // figures.
    stale.uses = 1;
    server->addFault(stale);
    pollTimers->fireOnly(MeetingEntitlementsPageState::kPoll);
    // The poll has to be under way when the purchase starts; otherwise the test would not cover
    // the overlap.
    ASSERT_TRUE(host->loading());
    host->buyCapacity();
    ASSERT_TRUE(waitUntil([&] { return notices.size() == 1; }));
    // 8 seats plus 50 make 58. A notice built from the delayed poll would still say 8.
    EXPECT_EQ(notices[0], QStringLiteral("已为本场增加 50 人，当前上限 58 人"));
}

TEST_F(MeetingEntitlementsTest, ShortOfCoinsOffersTheRechargeAndReloadsAfterIt) {
    server->state().setMeetingQuota(lin, {3600, 0, 0, 120});
    const auto host = page(lin);
    host->buyCapacity();
    // Read straight after buyCapacity() without waiting: the check compares 300 with the loaded
    // 120 coins before any request goes out.
    EXPECT_EQ(host->shortText(), QStringLiteral("本场扩容需要 300 金币，当前余额 120 金币。"));
    // Counted before the dialog closes, so that exactly one more load can be put down to the
    // recharge.
    const std::size_t loads = server->log().withPath(path("/entitlements")).size();
    host->closeShort(true);
    ASSERT_TRUE(waitUntil([&] { return server->log().withPath(path("/entitlements")).size() == loads + 1; }));
    EXPECT_EQ(recharges, 1);
    EXPECT_TRUE(purchaseKeys().empty());

    // Video hours: whole numbers 1 to 100 only, priced before anything is sent.
    host->buyVideo();
    // Just below and just above the range, a fraction and plain letters. A refusal keeps the
    // dialog open for another try.
    for (const char* refused : {"0", "101", "2.5", "abc", ""}) {
        EXPECT_FALSE(host->confirmHours(QString::fromUtf8(refused))) << refused;
        EXPECT_TRUE(host->hoursDialogOpen());
    }
    // Surrounding spaces are ignored. True means that the number was accepted, not that anything
    // was bought: 3 hours at 600 are 1800 coins, more than the 120 at hand.
    EXPECT_TRUE(host->confirmHours(QStringLiteral(" 3 ")));
    EXPECT_EQ(host->shortText(),
              QStringLiteral("购买 3 小时视频额度需要 1800 金币，当前余额 120 金币，无法购买。"));
    // Closing with false skips the recharge, so the counter stays at 1.
    host->closeShort(false);
    EXPECT_EQ(recharges, 1);
}

TEST_F(MeetingEntitlementsTest, VideoHoursAreBoughtAndTheQuotaReread) {
    const auto host = page(lin);
    host->buyVideo();
    ASSERT_TRUE(host->confirmHours(QStringLiteral("1")));
    ASSERT_TRUE(waitUntil([&] { return notices.size() == 1; }));
    EXPECT_EQ(notices[0], QStringLiteral("视频额度已到账"));
    // One hour adds 3600 seconds to 3600, so the total reads 120 minutes, and 1000 coins less 600
    // leave 400. Neither is waited for, so the reread must be finished before the notice appears.
    EXPECT_EQ(host->used(), QStringLiteral("已用 2 分钟 / 共 120 分钟"));
    EXPECT_EQ(host->balance(), QStringLiteral("400 金币"));
}

TEST_F(MeetingEntitlementsTest, FiguresAsTheServerSendsThem) {
    struct Case {
        const char* answer;
        QString remaining, used, balance, buyText;
        bool left, warning, buyEnabled;
        QString quality;
    };
    // In the first case 5400 of 6000 seconds are used, which raises the warning with 10 minutes
    // left, and a package costing 0 cannot be bought. The second has no limit, so it shows no
    // warning although the included time is absent. The third has nothing left. Without packages
    // the button text keeps an empty size and a price of 0.
    const Case cases[] = {
        {R"({"includedSeconds":6000,"usedSeconds":5400,"remainingSeconds":600,"coinBalance":"120.50",
             "capacityOptions":[{"size":50,"costCoins":0},"junk"],"canManage":true,"videoQualityMultiplier":1.5})",
         QStringLiteral("剩余 10 分钟"), QStringLiteral("已用 90 分钟 / 共 100 分钟"),
         QStringLiteral("120.5 金币"), QStringLiteral("购买 +50 人 · 0 金币"), true, true, false,
         QStringLiteral("标清（省流）（1.5×）")},
        {R"({"videoQuotaUnlimited":true,"usedSeconds":90,"coinBalance":12.00,"videoQualityLabel":"高清"})",
         QStringLiteral("不限时长（定制）"), QStringLiteral("已用 2 分钟 / 不限时长"),
         QStringLiteral("12 金币"), QStringLiteral("购买 + 人 · 0 金币"), true, false, false,
         QStringLiteral("高清（1×）")},
        {R"({"includedSeconds":60,"usedSeconds":60,"remainingSeconds":0})", QStringLiteral("剩余 0 分钟"),
         QStringLiteral("已用 1 分钟 / 共 1 分钟"), QStringLiteral("0 金币"),
         QStringLiteral("购买 + 人 · 0 金币"), false, true, false, QStringLiteral("标清（省流）（1×）")},
    };
    for (const Case& given : cases) {
        SCOPED_TRACE(given.answer);
        // Cleared first, so that an earlier case's answer cannot stand in for this one.
        server->clearFaults();
        server->addFault(answer(path("/entitlements"), 200, given.answer));
        const auto shown = page(lin);
        EXPECT_EQ(shown->remaining(), given.remaining);
        EXPECT_EQ(shown->used(), given.used);
        EXPECT_EQ(shown->balance(), given.balance);
        EXPECT_EQ(shown->buyText(), given.buyText);
        EXPECT_EQ(shown->remainingLeft(), given.left);
        EXPECT_EQ(shown->usedWarning(), given.warning);
        EXPECT_EQ(shown->buyEnabled(), given.buyEnabled);
        EXPECT_EQ(shown->quality(), given.quality);
        // None of the cases carries a price for an extra hour, so dashes are shown instead of a
        // number.
        EXPECT_EQ(shown->extraHour(), QStringLiteral("-- 金币/小时"));
    }
    // Without a price the hour costs 10,000 coins; a text balance counts its whole coins.
    server->clearFaults();
    // videoPerPersonCoins does not count as the hour's price: 3 hours come to 3 times 10,000, not
    // 3. The 120.50 coins are cut to 120 in the message, while the page's own balance text keeps
    // the fraction.
    server->addFault(
        answer(path("/entitlements"), 200, R"({"coinBalance":"120.50","videoPerPersonCoins":1})"));
    const auto priced = page(lin);
    priced->buyVideo();
    ASSERT_TRUE(priced->confirmHours(QStringLiteral("3")));
    EXPECT_EQ(priced->shortText(),
              QStringLiteral("购买 3 小时视频额度需要 30000 金币，当前余额 120 金币，无法购买。"));
}

TEST_F(MeetingEntitlementsTest, AFailedVisibleLoadShowsItsTextAndKeepsTheLastAnswer) {
    const auto host = page(lin);
    // Stays in place for both the poll and the refresh below, so both loads fail with the same
    // answer.
    server->addFault(answer(path("/entitlements"), 409, R"({"message":"会议已结束"})"));
    pollTimers->fireOnly(MeetingEntitlementsPageState::kPoll);
    ASSERT_TRUE(waitUntil([&] { return !host->loading(); }));
    EXPECT_EQ(host->error(), QString()) << "a poll never shows an error";
    host->refresh();
    // Asked for while the first refresh is still loading, so it sends nothing. The log therefore
    // holds three loads: the opening one, the poll and one refresh.
    host->refresh();
    ASSERT_TRUE(waitUntil([&] { return !host->loading(); }));
    EXPECT_EQ(host->error(), QStringLiteral("会议已结束"));
    // These figures come from the opening load; the failures after it did not clear them.
    EXPECT_EQ(host->participants(), QStringLiteral("1 / 8 人"));
    EXPECT_EQ(server->log().withPath(path("/entitlements")).size(), 3U) << "one load at a time";
}

}  // namespace
}  // namespace corvena::ui
