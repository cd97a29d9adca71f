// A tap on a membership badge against the local test server: the member's identity sheet,
// checked with the server first, and the membership centre when the viewer asks for it.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "core/api/api_exceptions.h"
#include "core/base/clock.h"
#include "core/payments/membership_badges.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/navigator.h"
#include "ui/membership/membership_badge_fixture.h"
#include "ui/membership/membership_badge_state.h"
#include "ui/membership/membership_pass_sheet_state.h"
#include "ui/membership/payment_pages.h"

namespace corvena::apitest {
namespace {

using payments::Json;
using ui::MembershipBadgeState;
using ui::MembershipPassSheetState;

// Adds to the badge fixture what a tap needs: a catalogue, a navigator that the centre is pushed
// on, and a record of the notices shown. Each test mounts one badge and drives it through its
// state, with no view.
class MembershipIdentityTest : public MembershipBadgeTest {
protected:
    void SetUp() override {
        MembershipBadgeTest::SetUp();
        // Replaces the catalogue with two tiers. Leaving out pro_x matters, because a later test
        // opens the sheet of a tier that is not listed.
        server->state().setMembershipCatalog(
            Json::array({{{"id", "free"}, {"displayName", "免费"}},
                         {{"id", "pro"}, {"displayName", "Pro"}, {"entitlements", {"高清投屏"}}}}));
        ui::PaymentPages::install(*repo, {.navigator = &navigator, .notices = &notices});
        QObject::connect(&notices, &ui::AppNotice::changed, &notices, [this] {
            // A change to an empty text is the notice going away and is not recorded. The same
            // text twice in a row is kept once, so a test can compare the whole list.
            if (!notices.text().isEmpty() && (toasts.empty() || toasts.back() != notices.text())) {
                toasts.push_back(notices.text());
            }
        });
    }
    void TearDown() override {
        // The badge was given a bare pointer to the repository, so it goes before the base
        // fixture's own teardown runs.
        badge.reset();
        MembershipBadgeTest::TearDown();
    }
    // Replaces any earlier badge and returns once its membership was read and the badge shows, so
    // a test can tap it at once. The wait is an EXPECT because an ASSERT cannot be used in a
    // function that returns a value.
    MembershipBadgeState& mount(const QString& userId) {
        badge = std::make_unique<MembershipBadgeState>();
        badge->setUserId(userId);
        badge->setRepository(repo.get());
        EXPECT_TRUE(waitUntil([&] { return !badge->loading() && badge->shown(); }));
        return *badge;
    }
    // Null while no sheet is open, which the tests use to wait for it and to check that none came.
    MembershipPassSheetState* sheet() const {
        return qobject_cast<MembershipPassSheetState*>(badge->passSheet());
    }
    // Counts in the server's own log, so a second read started by a second tap would show up here.
    std::size_t catalogueRequests() const {
        std::size_t count = 0;
        for (const auto& request : server->log().all()) {
            count += request.path == QStringLiteral("/v1/membership/catalog") ? 1 : 0;
        }
        return count;
    }

    ui::Navigator navigator;
    ui::AppNotice notices{std::make_shared<ManualTimers>()};
    std::vector<QString> toasts;
    std::unique_ptr<MembershipBadgeState> badge;
};

TEST_F(MembershipIdentityTest, TwoTapsOpenOneSheetAndItsButtonOpensTheCentreAtTheTier) {
    MembershipBadgeState& state = mount(addMember(QStringLiteral("lin"), QStringLiteral("pro")));
    state.setUserName(QStringLiteral("林晓"));
    state.open();
    // The first tap is still being answered, so this one must be ignored. The single catalogue
    // request below proves that it started nothing.
    state.open();
    EXPECT_TRUE(state.opening());
    ASSERT_TRUE(waitUntil([&] { return sheet() != nullptr; }));
    EXPECT_EQ(catalogueRequests(), 1u);
    EXPECT_EQ(sheet()->shownName(), QStringLiteral("林晓"));
    EXPECT_EQ(sheet()->tierLine(), QStringLiteral("Corvena Pro"));
    EXPECT_EQ(sheet()->expiryLine(), QString()) << "another user's end is not shown";
    // The button ends the sheet and pushes the centre. The badge stays in its opening state until
    // that page is popped, which keeps further taps from stacking a second centre.
    sheet()->openMembership();
    ASSERT_TRUE(waitUntil([&] { return navigator.depth() == 1; }));
    EXPECT_EQ(state.passSheet(), nullptr);
    EXPECT_TRUE(state.opening()) << "the badge waits for the centre";
    navigator.pop();
    // The route lets its page go on the next turn of the main loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(waitUntil([&] { return !state.opening(); }));
    EXPECT_TRUE(toasts.empty());
}

TEST_F(MembershipIdentityTest, ClosingOrDismissingTheSheetOpensNothing) {
    MembershipBadgeState& state = mount(addMember(QStringLiteral("lin"), QStringLiteral("pro")));
    // Both endings run on the same badge, so the second turn also shows that it can be opened
    // again after the first.
    for (const bool dismiss : {false, true}) {
        state.open();
        ASSERT_TRUE(waitUntil([&] { return sheet() != nullptr; }));
        if (dismiss) {
            sheet()->dismiss();
        } else {
            sheet()->closeSheet();
        }
        ASSERT_TRUE(waitUntil([&] { return !state.opening(); }));
        EXPECT_EQ(navigator.depth(), 0);
    }
}

TEST_F(MembershipIdentityTest, TheOwnEndedMembershipToastsAndReloadsEveryBadge) {
    // The membership must still run when the badge loads, or the badge would not show. It ends two
    // seconds from now, and the manual clock then jumps five seconds ahead to pass that end
    // without waiting.
    server->state().setMembership(meId, QStringLiteral("pro"), QDateTime::currentDateTimeUtc().addSecs(2));
    auto clock = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc());
    badge = std::make_unique<MembershipBadgeState>();
    // The clock has to be in place before the repository starts the load, so this test builds its
    // badge itself and does not call mount.
    badge->setClock(clock);
    badge->setUserId(meId);
    badge->setRepository(repo.get());
    ASSERT_TRUE(waitUntil([&] { return !badge->loading() && badge->shown(); }));
    const qint64 revision = payments::MembershipBadgeCaches::of(repo.get())->revision();
    clock->advance(std::chrono::seconds(5));
    badge->open();
    ASSERT_TRUE(waitUntil([&] { return !badge->opening(); }));
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_EQ(toasts, std::vector<QString>{QString::fromUtf8(MembershipBadgeState::kNoMembership)});
    // A higher revision tells the badges that share this repository's cache to read again. The end
    // was noticed before any sheet was prepared, so the catalogue was not asked for.
    EXPECT_GT(payments::MembershipBadgeCaches::of(repo.get())->revision(), revision);
    EXPECT_EQ(catalogueRequests(), 0u);
}

TEST_F(MembershipIdentityTest, TheOwnSheetShowsTheEndAndAnUnlistedTierStillOpens) {
    const QDateTime end = QDateTime::currentDateTimeUtc().addDays(40);
    server->state().setMembership(meId, QStringLiteral("pro_x"), end);
    MembershipBadgeState& state = mount(meId);
    state.open();
    ASSERT_TRUE(waitUntil([&] { return sheet() != nullptr; }));
    EXPECT_EQ(sheet()->tierId(), QStringLiteral("pro_x"));
    EXPECT_EQ(sheet()->tierLine(), QStringLiteral("Corvena pro_x")) << "a tier object of its id alone";
    // The viewer's own sheet carries the end date, unlike that of another member.
    EXPECT_EQ(sheet()->expiryLine(), payments::membershipExpiryText(end) + QStringLiteral(" 到期"));
    sheet()->closeSheet();
    ASSERT_TRUE(waitUntil([&] { return !state.opening(); }));
}

TEST_F(MembershipIdentityTest, AFailedReadToastsAndTheSpinnerGoes) {
    MembershipBadgeState& state = mount(addMember(QStringLiteral("lin"), QStringLiteral("pro")));
    // The refusal is added after the badge has loaded and matches the catalogue path, so it is the
    // tap that fails. The notice shows the badge's own text and not the server's message.
    testserver::FaultRule refuse;
    refuse.pathPattern = QStringLiteral("/v1/membership/catalog");
    refuse.status = 500;
    refuse.body = QByteArray(R"({"message":"忙"})");
    server->addFault(refuse);
    state.open();
    ASSERT_TRUE(waitUntil([&] { return !state.opening(); }));
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_EQ(toasts, std::vector<QString>{QString::fromUtf8(MembershipBadgeState::kIdentityFailed)});
}

// The first time is passed in UTC and the second as local time, and both must read as local.
// Building them from local parts keeps the expected texts the same in whatever zone the test runs.
TEST(MembershipExpiryTextTest, WritesLocalDateWithoutLeadingZerosAndTwoDigitTime) {
    const QDateTime local(QDate(2026, 3, 5), QTime(9, 7), Qt::LocalTime);
    EXPECT_EQ(payments::membershipExpiryText(local.toUTC()), QStringLiteral("2026年3月5日 09:07"));
    const QDateTime late(QDate(2027, 12, 25), QTime(23, 59), Qt::LocalTime);
    EXPECT_EQ(payments::membershipExpiryText(late), QStringLiteral("2027年12月25日 23:59"));
}

}  // namespace
}  // namespace corvena::apitest
