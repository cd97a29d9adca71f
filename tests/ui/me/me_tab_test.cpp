// The me tab's controller: its rows and layout at the breakpoints, the
// membership card's texts, and the membership loads against the local test
// server (the newest answer wins, the 120 s resume rule, account switches,
// a failed refresh).
#include <gtest/gtest.h>

#include "core/repository/local/local_social_repository.h"
#include "core/repository/social_scope.h"
#include "support/store_backed_server.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/navigator.h"
#include "ui/me/membership_summary.h"
#include "ui/me/my_page_state.h"

namespace corvena::ui {
namespace {

using apitest::waitUntil;

// Flattens rows to "section:key", so one list comparison checks the grouping, the order and the
// absence of extra rows.
QStringList keysOf(const std::vector<MyRow>& rows) {
    QStringList keys;
    for (const MyRow& row : rows) {
        keys.append(row.section + u':' + row.key);
    }
    return keys;
}

TEST(MeTabRows, EachRepositoryKindAndLayoutShowsItsRowsInOrder) {
    // The context's three flags are, in order, server backed, profiles offered and wide, as the
    // failure message below prints them.
    struct Case {
        MyPageState::RowContext context;
        QStringList keys;
    };
    const QStringList space = {"space:profile", "space:bookmarks", "space:relationships"};
    const QStringList services = {"services:advertising", "services:rewards", "services:meeting"};
    const Case cases[] = {
        // The signed-out demonstration repository: only the rewards, and the settings when wide.
        {{false, false, false}, {"services:rewards"}},
        {{false, false, true}, {"services:rewards", "security:settings", "preferences:storage"}},
        {{true, true, false}, space + services},
        {{true, true, true},
         space + services +
             QStringList{"security:e2ee-devices", "security:login-devices", "security:settings",
                         "preferences:storage"}},
        // A server without public profiles has no "我的空间".
        {{true, false, false}, services},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(keysOf(MyPageState::rowsFor(test.context)), test.keys)
            << test.context.serverBacked << test.context.profilesOffered << test.context.wide;
    }
    // A page this build does not have yet leaves its row out; the meeting rights are the tab's own.
    const auto built = [](const QString& key) { return key != u"advertising"_qs && key != u"rewards"_qs; };
    // The predicate returns true for the pages to keep. Of the three service rows it refuses
    // advertising and rewards, which leaves the meeting row.
    EXPECT_EQ(keysOf(MyPageState::rowsFor({true, false, false}, built)), QStringList{"services:meeting"});
    const auto rewards = MyPageState::rowsFor({false, false, false});
    // Fatal, because the checks after it index the first row.
    ASSERT_EQ(rewards.size(), 1U);
    EXPECT_TRUE(rewards[0].highlight);
    EXPECT_EQ(rewards[0].title, u"奖励与金币"_qs);
}

TEST(MeTabRows, TheLayoutFollowsTheBreakpoints) {
    // One row of the table: a width and all that the layout derives from it.
    struct Case {
        qreal width;
        bool wide;
        qreal compactMargin;
        qreal contentWidth;
        qreal sideSpace;
        bool sideBySide;
    };
    // The widths come in pairs on either side of a breakpoint. From 605 on, the compact margin
    // centres a 560 column: (605 - 560) / 2 = 22.5, while 604 still has the fixed 16. Wide starts
    // at 760, the hero goes side by side at 900, and the side space grows from 20 to 28 at 960.
    // The content is capped at 1040 by 1399 and at 1160 from 1400.
    const Case cases[] = {
        {604, false, 16, 604, 20, false},    {605, false, 22.5, 605, 20, false},
        {759, false, 99.5, 759, 20, false},  {760, true, 100, 760, 20, false},
        {899, true, 169.5, 899, 20, false},  {900, true, 170, 900, 20, true},
        {959, true, 199.5, 959, 20, true},   {960, true, 200, 960, 28, true},
        {1399, true, 419.5, 1040, 28, true}, {1400, true, 420, 1160, 28, true},
    };
    for (const Case& test : cases) {
        // A new page for each width, so no result can depend on the width tried before.
        MyPageState page;
        page.setAvailableWidth(test.width);
        EXPECT_EQ(page.wide(), test.wide) << test.width;
        EXPECT_DOUBLE_EQ(page.compactMargin(), test.compactMargin) << test.width;
        EXPECT_DOUBLE_EQ(page.contentWidth(), test.contentWidth) << test.width;
        EXPECT_DOUBLE_EQ(page.sideSpace(), test.sideSpace) << test.width;
        EXPECT_EQ(page.heroSideBySide(), test.sideBySide) << test.width;
    }
}

TEST(MembershipCard, TheRecordGivesTitleSubtitleAndTier) {
    // A fixed present, so whether a membership has ended does not depend on the day the test runs.
    const QDateTime now = QDateTime::fromString(u"2026-03-01T00:00:00Z"_qs, Qt::ISODate);
    struct Case {
        std::optional<json::Json> record;
        bool loading;
        bool failed;
        QString tier, title, subtitle;
    };
    // Noon at +08:00 is 04:00 UTC, the same calendar day in both. The card writes month and day
    // without leading zeros, 2026.3.5.
    const json::Json plus = {{"tierId", "plus"}, {"active", true}, {"endsAt", "2026-03-05T12:00:00+08:00"}};
    // The order of precedence: a record beats a failure, and a failure beats loading. A record
    // counts as a membership only when it is active with a readable end after now, so "soon" is
    // treated like an ended one. The unknown tier gold falls back to the general title but still
    // gets the member suffix and its date.
    const Case cases[] = {
        {plus, false, false, "plus", "Plus 会员", "有效期至 2026.3.5"},
        {json::Json{{"tierId", "pro_x"}, {"active", true}, {"endsAt", "2027-11-20T00:00:00Z"}}, false, false,
         "pro_x", "Pro X 会员", "有效期至 2027.11.20"},
        // Active but ended: the member centre with the tier kept for the emblem.
        {json::Json{{"tierId", "pro"}, {"active", true}, {"endsAt", "2026-02-01T00:00:00Z"}}, false, false,
         "pro", "会员中心", "开通会员，解锁专属权益"},
        {json::Json{{"tierId", "plus"}, {"active", true}, {"endsAt", "soon"}}, false, false, "plus",
         "会员中心", "开通会员，解锁专属权益"},
        {json::Json{{"tierId", "gold"}, {"active", true}, {"endsAt", "2026-04-01T00:00:00Z"}}, false, false,
         "gold", "会员中心 会员", "有效期至 2026.4.1"},
        {std::nullopt, true, false, "free", "会员中心", "正在读取会员状态"},
        {std::nullopt, true, true, "free", "会员中心", "状态暂时不可用，点击重试"},
        {std::nullopt, false, false, "free", "会员中心", "开通会员，解锁专属权益"},
        // A record on screen wins over a later failure.
        {plus, false, true, "plus", "Plus 会员", "有效期至 2026.3.5"},
    };
    for (const Case& test : cases) {
        const MembershipCardText card = MembershipCardText::of(test.record, test.loading, test.failed, now);
        EXPECT_EQ(card.tier, test.tier);
        EXPECT_EQ(card.title, test.title);
        EXPECT_EQ(card.subtitle, test.subtitle) << test.title.toStdString();
    }
}

// Runs the page against the local test server. The clock is set by hand, so the resume rule can be
// tested without waiting two minutes.
class MeTabServerTest : public apitest::StoreBackedAccountsTest<> {
protected:
    // The page gets plain pointers to the scope and to fixture members. Tests therefore declare
    // the scope before the page, so that the page is destroyed first.
    MyPageServices services(repository::SocialScope& scope) {
        MyPageServices given;
        given.scope = &scope;
        given.notices = &notices;
        given.clock = clock;
        given.navigator = &navigator;
        return given;
    }

    // Requests that reached the server, as opposed to membershipLoads(), which is the page's own
    // count of loads started.
    std::vector<testserver::RecordedRequest> membershipRequests() const {
        return server->log().withPath(u"/v1/membership/current"_qs);
    }

    // Shared with the page, so advancing it here moves the page's time too. It starts at the real
    // time because the memberships below end relative to that.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc());
    AppNotice notices;
    Navigator navigator;
};

TEST_F(MeTabServerTest, TheMembershipLoadsForTheAccountAndFollowsASwitch) {
    // Set before the page exists, since constructing the page already starts the first load.
    server->state().setMembership(alice.userId, u"pro"_qs, QDateTime::currentDateTimeUtc().addDays(30));
    auto& first = signIn(alice);
    repository::SocialScope scope(&first);
    MyPageState page(services(scope));
    EXPECT_TRUE(page.serverBacked());
    EXPECT_TRUE(page.membershipTappable());
    // Checked before the event loop runs again, so the answer cannot have arrived yet.
    EXPECT_EQ(page.membershipSubtitle(), u"正在读取会员状态"_qs);
    ASSERT_TRUE(waitUntil([&] { return page.membershipTitle() == u"Pro 会员"_qs; }));
    EXPECT_EQ(page.accountHandle(), u"alice"_qs);
    EXPECT_EQ(page.avatarLabel(), u"A"_qs);

    // Another account: the cache goes, the card loads again for bob.
    auto& second = signIn(bob);
    // The old record must be gone as soon as the scope changes, without waiting for bob's answer;
    // otherwise alice's membership would show under his name meanwhile.
    scope.setRepository(&second);
    EXPECT_FALSE(page.membershipRecord().has_value());
    EXPECT_EQ(page.membershipTitle(), u"会员中心"_qs);
    ASSERT_TRUE(waitUntil([&] { return page.membershipRecord().has_value(); }));
    // No membership was set for bob. He still gets a record, and its tier is free.
    EXPECT_EQ(page.membershipTier(), u"free"_qs);
    EXPECT_EQ(page.accountHandle(), u"bob"_qs);
    // Repository notices of the same account start no load.
    const int loads = page.membershipLoads();
    emit second.changed();
    // Compared at once, which is enough because a load is counted when it starts and not when it
    // is answered.
    EXPECT_EQ(page.membershipLoads(), loads);
}

TEST_F(MeTabServerTest, AnOlderAnswerNeverOverwritesANewerOne) {
    // Two loads overlap here, and the one that started first is answered last.
    auto& repo = signIn(alice);
    // The first load's answer is held back and says "plus"; the reload after it reads "pro_x".
    testserver::FaultRule slow;
    slow.pathPattern = u"/v1/membership/current"_qs;
    // A single use: the first request gets the canned plus answer after 600 ms, and the next one
    // reads the server's real state, pro_x.
    slow.uses = 1;
    slow.delay = std::chrono::milliseconds(600);
    slow.status = 200;
    // An end far in the future makes this a valid membership, so accepting it by mistake would
    // visibly change the title to Plus.
    slow.body = QByteArray(R"({"tierId":"plus","active":true,"endsAt":"2099-01-01T00:00:00Z"})");
    server->addFault(slow);
    server->state().setMembership(alice.userId, u"pro_x"_qs, QDateTime::currentDateTimeUtc().addDays(30));
    repository::SocialScope scope(&repo);
    MyPageState page(services(scope));
    // The first request must have reached the server before the reload, or the reload could be the
    // one that uses up the fault.
    ASSERT_TRUE(waitUntil([&] { return membershipRequests().size() == 1; }));
    page.reloadMembership();
    ASSERT_TRUE(waitUntil([&] { return page.membershipTitle() == u"Pro X 会员"_qs; }));
    // The held answer arrives later and is dropped.
    ASSERT_TRUE(waitUntil([&] { return page.membershipAnswers() == 2; }));
    // Dropped answers are counted too, so two answers prove that the late one did arrive and still
    // changed nothing.
    EXPECT_EQ(page.membershipTitle(), u"Pro X 会员"_qs);
    EXPECT_EQ(page.membershipRecord()->value("tierId", ""), "pro_x");
}

TEST_F(MeTabServerTest, ForegroundReturnsReloadAtMostOnceIn120SecondsAndOnlyWhileShown) {
    auto& repo = signIn(alice);
    repository::SocialScope scope(&repo);
    MyPageState page(services(scope));
    ASSERT_TRUE(waitUntil([&] { return page.membershipRecord().has_value(); }));
    // The load made on construction. It does not start the 120 second wait: the first resume while
    // active reloads below although the clock has not moved.
    EXPECT_EQ(page.membershipLoads(), 1);
    // Another section is shown: nothing.
    page.didChangeAppLifecycleState(AppLifecycle::State::resumed);
    EXPECT_EQ(page.membershipLoads(), 1);
    // Becoming active starts no load by itself, and neither does the inactive state after it; the
    // count stays at 1.
    page.setActive(true);
    page.didChangeAppLifecycleState(AppLifecycle::State::inactive);
    EXPECT_EQ(page.membershipLoads(), 1);
    page.didChangeAppLifecycleState(AppLifecycle::State::resumed);
    EXPECT_EQ(page.membershipLoads(), 2);
    // 119 seconds after the reload is too early. The refused resume must not restart the wait,
    // since one more second is then enough: 119 + 1 = 120, and the limit itself counts as elapsed.
    clock->advance(std::chrono::seconds(119));
    page.didChangeAppLifecycleState(AppLifecycle::State::resumed);
    EXPECT_EQ(page.membershipLoads(), 2);
    clock->advance(std::chrono::seconds(1));
    page.didChangeAppLifecycleState(AppLifecycle::State::resumed);
    EXPECT_EQ(page.membershipLoads(), 3);
    // The cached record stays on the card while a reload runs.
    EXPECT_EQ(page.membershipSubtitle(), u"开通会员，解锁专属权益"_qs);
    // All three counted loads also went out as requests.
    ASSERT_TRUE(waitUntil([&] { return membershipRequests().size() == 3; }));
    ASSERT_TRUE(waitUntil([&] { return page.membershipCard().subtitle == u"开通会员，解锁专属权益"_qs; }));
}

TEST_F(MeTabServerTest, AFailedRefreshTellsAndStillReloadsTheMembership) {
    auto& repo = signIn(alice);
    repository::SocialScope scope(&repo);
    MyPageState page(services(scope));
    ASSERT_TRUE(waitUntil([&] { return page.membershipRecord().has_value(); }));
    // A repository that has been let go refuses to refresh.
    repo.dispose();
    page.refresh();
    // The refresh runs on after the call returns. The second load shows that a failing repository
    // does not stop the membership from being fetched again.
    ASSERT_TRUE(waitUntil([&] { return !page.refreshing() && page.membershipLoads() == 2; }));
    EXPECT_EQ(notices.text(), QString::fromUtf8(MyPageState::kRefreshFailed));
    // Gives the second answer time to arrive before the page goes away. The result is deliberately
    // not asserted.
    waitUntil([&] { return page.membershipAnswers() == 2; });
}

TEST_F(MeTabServerTest, TheLocalRepositoryHidesServerRowsAndTheCardTakesNoTap) {
    repository::local::LocalSocialRepository local(*alice.preferences);
    repository::SocialScope scope(&local);
    MyPageState page(services(scope));
    EXPECT_FALSE(page.serverBacked());
    EXPECT_FALSE(page.membershipTappable());
    // Without a server one service row remains, the rewards, and the space section is empty.
    EXPECT_EQ(page.serviceRows()->rowCount(), 1);
    EXPECT_EQ(page.spaceRows()->rowCount(), 0);
    // The card ends on the offer to join and does not stay on the loading text, though nothing can
    // be fetched.
    ASSERT_TRUE(waitUntil([&] { return page.membershipSubtitle() == u"开通会员，解锁专属权益"_qs; }));
    EXPECT_EQ(page.membershipTitle(), u"会员中心"_qs);
    // 760 is the first wide width. Even then the local repository gets just the settings row,
    // without the two device rows.
    page.setAvailableWidth(760);
    EXPECT_EQ(page.securityRows()->rowCount(), 1);
    // The server is running all along, so an empty log shows that the page left it alone.
    EXPECT_TRUE(membershipRequests().empty());
}

}  // namespace
}  // namespace corvena::ui
