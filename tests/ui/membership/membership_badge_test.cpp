// The membership badge against the local test server: which tier it shows for other
// users and for the account itself, the shared request per user within 120 s, the
// bounded caches, invalidation, and no requests from the local repository.
#include <gtest/gtest.h>

#include "core/base/clock.h"
#include "core/payments/membership_badges.h"
#include "core/repository/local/local_social_repository.h"
#include "ui/membership/membership_badge_fixture.h"
#include "ui/membership/membership_badge_state.h"

namespace corvena::apitest {
namespace {

using payments::MembershipBadgeCaches;
using ui::MembershipBadgeState;

// Puts membership badges over one repository and checks their tiers, their refresh delays and the
// number of requests they cost. badge() creates a state that starts loading at once, and settle()
// waits for its answer; a test that skips settle() sees what the badge shows in its first frame,
// taken from the caches. The states share the repository's caches and one clock that the tests
// move, so a 120 s limit passes without waiting. They stay in `badges` until TearDown, which makes
// them mounted badges that react to an invalidation.
class BadgeStateTest : public MembershipBadgeTest {
protected:
    // The repository is set last, when the clock and the user id are in place, since a badge
    // without one makes no request. The reference stays valid as more badges are added, because
    // the vector holds pointers and the states themselves do not move.
    MembershipBadgeState& badge(const QString& userId) {
        badges.push_back(std::make_unique<MembershipBadgeState>());
        MembershipBadgeState& state = *badges.back();
        state.setClock(clock);
        state.setUserId(userId);
        state.setRepository(repo.get());
        return state;
    }
    // The assertion ends this helper alone; after a timeout the calling test goes on and fails at
    // its own checks.
    void settle(MembershipBadgeState& state) {
        ASSERT_TRUE(waitUntil([&] { return !state.loading(); }));
    }
    // The badges hold a plain pointer to the repository, which the base class destroys, so they
    // have to go first.
    void TearDown() override {
        badges.clear();
        MembershipBadgeTest::TearDown();
    }

    // Starts at the real time because addMember() counts a membership's end from the real time.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc());
    std::vector<std::unique_ptr<MembershipBadgeState>> badges;
};

TEST_F(BadgeStateTest, ShowsPaidTiersOfOthersAndOnlyTheRunningOwnOne) {
    struct Case {
        const char* tier;
        qint64 days;
        bool own;
        const char* shown;
        const char* tooltip;
    };
    // "gold" is a tier without a label: the state keeps its name, but there is no tooltip and the
    // badge is not shown.
    const Case cases[] = {
        {"plus", 30, false, "plus", "绿标会员"},   {"pro", 30, false, "pro", "蓝标会员"},
        {"pro_x", 30, false, "pro_x", "金标会员"}, {"gold", 30, false, "gold", ""},
        {"pro", 30, true, "pro", "蓝标会员"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tier) + (c.own ? " own" : ""));
        QString id = meId;
        if (c.own) {
            server->state().setMembership(meId, QString::fromUtf8(c.tier),
                                          QDateTime::currentDateTimeUtc().addDays(c.days));
        } else {
            // Each tier gets a user of its own, so no case can be answered from the cache of an
            // earlier one.
            id = addMember(QStringLiteral("m_") + QString::fromUtf8(c.tier), QString::fromUtf8(c.tier),
                           c.days);
        }
        MembershipBadgeState& state = badge(id);
        settle(state);
        EXPECT_EQ(state.tier(), QString::fromUtf8(c.shown));
        EXPECT_EQ(state.tooltip(), QString::fromUtf8(c.tooltip));
        EXPECT_EQ(state.shown(), std::string(c.tooltip) != "");
    }
}

TEST(MembershipBadgeActiveTest, TrustsOthersAndChecksTheOwnEnd) {
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-06-01T00:00:00Z"), Qt::ISODate);
    struct Case {
        std::optional<QString> endsAt;
        bool own;
        const char* tier;
        bool active;
    };
    // With now at 1 June 2026, an end on 1 May hides the account's own badge but not another
    // user's, whose paid tier is taken as the server gives it. For the own badge an end that is
    // missing or cannot be parsed counts as ended. "free" is not active even with an end in July.
    const Case cases[] = {
        {QStringLiteral("2026-05-01T00:00:00Z"), false, "plus", true},
        {QStringLiteral("2026-05-01T00:00:00Z"), true, "plus", false},
        {QStringLiteral("2026-07-01T00:00:00Z"), true, "plus", true},
        {QStringLiteral("soon"), true, "pro", false},
        {std::nullopt, true, "pro", false},
        {std::nullopt, false, "pro", true},
        {QStringLiteral("2026-07-01T00:00:00Z"), false, "free", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(payments::membershipBadgeIsActive(c.endsAt, c.own, QString::fromUtf8(c.tier), now),
                  c.active)
            << c.endsAt.value_or(QStringLiteral("none")).toStdString() << " " << c.own;
    }
}

TEST_F(BadgeStateTest, TheOwnBadgeGoesWhenTheMembershipEnds) {
    // The server still reports the tier; only the end time decides for the own badge.
    // One instant for both: the badge's clock and the end 30 s after it.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    clock->set(now);
    server->state().setMembership(meId, QStringLiteral("plus"), now.addSecs(30));
    MembershipBadgeState& own = badge(meId);
    settle(own);
    EXPECT_EQ(own.tier(), QStringLiteral("plus"));
    // The refresh is due when the 30 s run out, well before the regular 120000 ms. The lower bound
    // rules out a badge that would refresh almost at once.
    EXPECT_GT(own.refreshDelayMs(), 20000);
    EXPECT_LE(own.refreshDelayMs(), 30000) << "refreshes when the membership ends";

    // With two days left the end is far off, so the regular delay applies.
    const QString other = addMember(QStringLiteral("long_member"), QStringLiteral("pro"), 2);
    MembershipBadgeState& theirs = badge(other);
    settle(theirs);
    EXPECT_EQ(theirs.refreshDelayMs(), 120000);
}

TEST_F(BadgeStateTest, BadgesOfOneUserShareARequestFor120Seconds) {
    const QString id = addMember(QStringLiteral("shared"), QStringLiteral("pro"));
    // Both badges exist before either has its answer, so the second has to join the request that
    // is already under way.
    MembershipBadgeState& first = badge(id);
    MembershipBadgeState& second = badge(id);
    settle(first);
    settle(second);
    EXPECT_EQ(badgeRequests(), 1u);
    EXPECT_EQ(second.tier(), QStringLiteral("pro"));
    // One second past the limit, so the cached answer no longer counts: the new badge starts at
    // "free" and makes the second request.
    clock->advance(std::chrono::seconds(121));
    MembershipBadgeState& third = badge(id);
    EXPECT_EQ(third.tier(), QStringLiteral("free")) << "the resolved tier is too old for the first frame";
    settle(third);
    EXPECT_EQ(badgeRequests(), 2u);
    EXPECT_EQ(third.tier(), QStringLiteral("pro"));
}

TEST_F(BadgeStateTest, InvalidationEmptiesTheCachesAndReloadsMountedBadges) {
    const QString id = addMember(QStringLiteral("upgrader"), QStringLiteral("plus"));
    MembershipBadgeState& mounted = badge(id);
    settle(mounted);
    EXPECT_EQ(badge(id).tier(), QStringLiteral("plus")) << "a new badge starts from the resolved tier";
    // Changing the server alone does not reach the badges. The invalidation empties the caches,
    // makes the mounted badges load again, and leaves a new badge nothing to start from.
    server->state().setMembership(id, QStringLiteral("pro_x"), QDateTime::currentDateTimeUtc().addDays(30));
    payments::invalidateMembershipBadges(repo.get());
    MembershipBadgeState& fresh = badge(id);
    EXPECT_EQ(fresh.tier(), QStringLiteral("free")) << "nothing cached after the invalidation";
    ASSERT_TRUE(waitUntil([&] { return mounted.tier() == QStringLiteral("pro_x"); }));
    settle(fresh);
    EXPECT_EQ(fresh.tier(), QStringLiteral("pro_x"));
    // One request before the invalidation and one after it, which the reloading badges and the new
    // one share.
    EXPECT_EQ(badgeRequests(), 2u);
}

TEST_F(BadgeStateTest, ThreeHundredUsersKeepAtMost257InEachCache) {
    std::vector<QString> ids;
    // Even numbers are free and odd ones plus, so the last user, 299, is plus. Free answers take
    // up cache places too: the 150 plus users alone could not fill 257.
    for (int i = 0; i < 300; ++i) {
        ids.push_back(addMember(QStringLiteral("crowd_%1").arg(i),
                                i % 2 ? QStringLiteral("plus") : QStringLiteral("free")));
    }
    // Waiting for each badge before the next keeps the answers in the order of the ids, which
    // decides who is forgotten: 300 - 257 leaves out the first 43.
    for (const QString& id : ids) {
        settle(badge(id));
    }
    auto* caches = MembershipBadgeCaches::of(repo.get());
    EXPECT_EQ(badgeRequests(), 300u);
    EXPECT_EQ(caches->answerCount(), 257u);
    EXPECT_EQ(caches->resolvedCount(), 257u);
    EXPECT_FALSE(caches->remembers(ids.front())) << "the oldest are forgotten first";
    EXPECT_TRUE(caches->remembers(ids.back()));
    EXPECT_EQ(badges.back()->tier(), QStringLiteral("plus"));
}

TEST_F(BadgeStateTest, PausedBadgesStopRefreshingAndReloadOnResume) {
    const QString id = addMember(QStringLiteral("sleeper"), QStringLiteral("pro"));
    MembershipBadgeState& state = badge(id);
    settle(state);
    EXPECT_EQ(state.refreshDelayMs(), 120000);
    // A delay of -1 means that no refresh is planned.
    state.setForeground(false);
    EXPECT_EQ(state.refreshDelayMs(), -1);
    // 200 s is more than the 120 s an answer lasts, so resuming needs a new request and cannot use
    // the cache.
    clock->advance(std::chrono::seconds(200));
    state.setForeground(true);
    settle(state);
    EXPECT_EQ(badgeRequests(), 2u);
    EXPECT_EQ(state.refreshDelayMs(), 120000);
}

TEST_F(BadgeStateTest, NoRequestWithoutTheServerRepositoryOrAValidId) {
    // Declared before the badge that points to the local repository, so both outlive it.
    PreferencesStore localPreferences(folder.filePath(QStringLiteral("local.json")));
    repository::local::LocalSocialRepository local(localPreferences);
    MembershipBadgeState state;
    state.setUserId(addMember(QStringLiteral("offline"), QStringLiteral("pro")));
    state.setRepository(&local);
    MembershipBadgeState bare;
    bare.setUserId(meId);
    // This badge has the server repository, so the malformed id is the one thing that stops its
    // request.
    MembershipBadgeState& odd = badge(QStringLiteral("not-a-uuid"));
    // Nothing signals that a request was not made, so the test gives a stray one 100 ms to show up
    // in the log.
    QTest::qWait(100);
    EXPECT_EQ(badgeRequests(), 0u);
    EXPECT_FALSE(state.shown());
    EXPECT_FALSE(bare.shown());
    EXPECT_FALSE(odd.loading());
    EXPECT_EQ(odd.refreshDelayMs(), -1);
}

}  // namespace
}  // namespace corvena::apitest
