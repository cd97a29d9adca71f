// The group benefits page against the local test server: the expansion options and their
// purchase after a confirmation, the listing read only by the owner, and the figures of
// the repository's group.
#include <gtest/gtest.h>

#include "ui/kit/app_notice.h"
#include "ui/membership/group_benefits_state.h"
#include "ui/membership/membership_badge_fixture.h"

namespace corvena::apitest {
namespace {

using ui::GroupBenefitsState;

// Tests GroupBenefitsState over a group that the fixture puts on the test server and that the
// repository then loads. SetUp creates the group first and reopens the repository afterwards,
// because the one opened by the base class was loaded before the group existed. open() builds a
// page with the rights the test passes in and waits for its first load. The tests then compare the
// page's texts with the requests in the server's log, which shows whether an action reached the
// server or stopped in the page.
class GroupBenefitsTest : public MembershipBadgeTest {
protected:
    void SetUp() override {
        MembershipBadgeTest::SetUp();
        auto& state = server->state();
        const std::vector<QString> members{
            meId, state.addUser(QStringLiteral("chenyu"), QStringLiteral("陈雨")).id};
        // The group belongs to the account and has room for 2000 members, with 2 in it. The
        // expansion sizes and the limit texts in the tests start from these numbers.
        auto& group = state.addGroup(QStringLiteral("胶片冲洗小组"), members);
        group.ownerId = meId;
        group.maxMembers = 2000;
        group.chatId = state.addChat(QStringLiteral("group"), group.name, members).id;
        groupId = group.id;
        reopenRepository();
        // The page takes its limit and member count from the repository's group, so no test may
        // start before the group is there. A failure here keeps the test body from running.
        ASSERT_TRUE(waitUntil([&] { return !repo->groups().isEmpty(); }));
    }
    // The rights come from the two flags and not from the group's ownerId. A test can therefore
    // open the page as a plain manager or a viewer although the account owns the group.
    std::unique_ptr<GroupBenefitsState> open(bool canManage, bool owner) {
        auto page = std::make_unique<GroupBenefitsState>(
            GroupBenefitsState::Services{
                .repository = repo.get(), .notices = &notice, .openListing = [this] { ++listingsOpened; }},
            groupId, QStringLiteral("胶片冲洗小组"), canManage, owner);
        EXPECT_TRUE(waitUntil([&] { return !page->loading(); }));
        return page;
    }
    // Counts every logged request whose path contains the text, from the start of the test on, so
    // a later check includes the earlier requests.
    std::size_t requestsTo(const QString& part) const {
        std::size_t count = 0;
        for (const auto& request : server->log().all()) {
            count += request.path.contains(part) ? 1 : 0;
        }
        return count;
    }

    QString groupId;
    ui::AppNotice notice{std::make_shared<ManualTimers>()};
    int listingsOpened = 0;
};

TEST_F(GroupBenefitsTest, AnOwnerBuysTheSelectedSizeAfterConfirming) {
    auto page = open(true, true);
    EXPECT_EQ(page->limitValue(), QStringLiteral("2000 人"));
    EXPECT_EQ(page->memberNote(), QStringLiteral("当前 2 人"));
    EXPECT_EQ(page->options()->count(), 2);
    EXPECT_EQ(page->selectedSize(), std::optional<std::int64_t>(3000)) << "the first option is selected";
    EXPECT_EQ(page->quotaLine(), QStringLiteral("展示名额 0 / 3 · 与会员有效期同步"))
        << "the owner reads the listing";
    EXPECT_EQ(requestsTo(QStringLiteral("/v1/group-discovery/")), 1u);
    // expand() just asks; the request goes out after a yes. The no in between keeps the selection,
    // so the second expand() still stands for 5000.
    page->select(5000);
    page->expand();
    EXPECT_EQ(page->confirmText(), QStringLiteral("将花费 500 金币，为本群增加 5000 个成员名额。"));
    page->answerConfirmation(false);
    EXPECT_EQ(requestsTo(QStringLiteral("/expand")), 0u) << "no coins without a yes";
    page->expand();
    page->answerConfirmation(true);
    // The purchase is followed by a reload, so both must have ended before the log and the notice
    // are read.
    ASSERT_TRUE(waitUntil([&] { return !page->expanding() && !page->loading(); }));
    EXPECT_EQ(requestsTo(QStringLiteral("/expand")), 1u);
    EXPECT_EQ(notice.text(), QStringLiteral("群组容量已增加 5000 人"));
    // The limit comes from the repository's group and is awaited on its own. It goes from 2000 to
    // 5000, and since neither 3000 nor 5000 lies above that, no option is left.
    ASSERT_TRUE(waitUntil([&] { return page->limitValue() == QStringLiteral("5000 人"); }));
    EXPECT_EQ(page->limitLine(), QStringLiteral("当前上限 5000 人 · 选择后独立购买"));
    EXPECT_EQ(page->options()->count(), 0) << "no size above the new limit";
    page->openPublicListing();
    EXPECT_EQ(listingsOpened, 1);
}

TEST_F(GroupBenefitsTest, ListingFiguresPastTheDoubleAndTheRangeReadExactly) {
    // 9007199254740993 is 2^53 + 1, which a double would round to ...992, so it has to be read as
    // an integer. 1e19 and 2^64 - 1 lie above the 64-bit signed range and stop at its maximum,
    // 9223372036854775807. A fraction is cut, 2.9 to 2. A limit far below zero, or one given as a
    // string, leaves no quota.
    const struct {
        const char* body;
        const char* line;
    } cases[] = {
        {R"({"enabled":true,"limit":1e19,"used":9007199254740993})",
         "展示名额 9007199254740993 / 9223372036854775807 · 与会员有效期同步"},
        {R"({"enabled":true,"limit":18446744073709551615,"used":2.9})",
         "展示名额 2 / 9223372036854775807 · 与会员有效期同步"},
        {R"({"enabled":true,"limit":-1e19,"used":0})", "当前会员没有公域展示名额"},
        {R"({"enabled":true,"limit":"3","used":0})", "当前会员没有公域展示名额"},
    };
    for (const auto& c : cases) {
        // The rule answers the listing request in place of the server's own handler. It is cleared
        // at the end of the round so that the next case meets its own rule.
        testserver::FaultRule listing;
        listing.method = "GET";
        listing.pathPattern = QStringLiteral("/v1/group-discovery/") + groupId;
        listing.status = 200;
        listing.body = QByteArray(c.body);
        server->addFault(listing);
        auto page = open(true, true);
        ASSERT_TRUE(waitUntil([&] { return !page->loadInFlight(); }));
        EXPECT_EQ(page->quotaLine(), QString::fromUtf8(c.line)) << c.body;
        server->clearFaults();
    }
}

TEST_F(GroupBenefitsTest, AManagerWhoIsNotTheOwnerNeverReadsTheListing) {
    // A manager may buy but gets no listing: no request is made, the line reads as if there were
    // no quota, and the callback is not called.
    auto page = open(true, false);
    EXPECT_EQ(requestsTo(QStringLiteral("/v1/group-discovery/")), 0u);
    EXPECT_FALSE(page->listed());
    EXPECT_EQ(page->quotaLine(), QStringLiteral("当前会员没有公域展示名额"));
    page->openPublicListing();
    EXPECT_EQ(listingsOpened, 0);
    auto viewer = open(false, false);
    EXPECT_FALSE(viewer->canBuy());
    viewer->expand();
    EXPECT_EQ(viewer->confirmText(), QString());
}

TEST_F(GroupBenefitsTest, RefusedOptionsShowTheServersMessageAndAGroupOutsideTheListShowsDashes) {
    // The answer is a success with an empty list, not an error status, and the page still has to
    // explain why there is nothing to choose.
    testserver::FaultRule refuse;
    refuse.pathPattern = QStringLiteral("/v1/groups/.*/expansion-options");
    refuse.status = 200;
    refuse.body = QByteArray(R"({"items":[]})");
    server->addFault(refuse);
    auto page = open(true, true);
    EXPECT_EQ(page->message(), QStringLiteral("暂无可用扩容档位"));
    server->clearFaults();
    page->reload();
    ASSERT_TRUE(waitUntil([&] { return !page->loadInFlight() && page->message().isEmpty(); }));
    EXPECT_EQ(page->options()->count(), 2);

    // The id is in no group the repository knows, so the limit is a dash and the member count 0.
    // These figures need no answer from the server and are checked before the load ends.
    auto missing = std::make_unique<GroupBenefitsState>(
        GroupBenefitsState::Services{.repository = repo.get(), .notices = &notice},
        QStringLiteral("00000000-0000-4000-8000-000000000000"), QStringLiteral("别的群"), true, false);
    EXPECT_EQ(missing->limitValue(), QStringLiteral("—"));
    EXPECT_EQ(missing->memberNote(), QStringLiteral("当前 0 人"));
    EXPECT_EQ(missing->limitLine(), QStringLiteral("当前上限 — 人 · 选择后独立购买"));
    ASSERT_TRUE(waitUntil([&] { return !missing->loading(); }));
}

TEST_F(GroupBenefitsTest, ComingSoonRowsToastTheirTitle) {
    auto page = open(false, false);
    ASSERT_EQ(page->comingSoon()->count(), 5);
    // The notice is built from the title passed in, followed by a fixed ending.
    page->comingSoonTapped(QStringLiteral("群组机器人"));
    EXPECT_EQ(notice.text(), QStringLiteral("群组机器人即将开放，敬请期待"));
}

}  // namespace
}  // namespace corvena::apitest
