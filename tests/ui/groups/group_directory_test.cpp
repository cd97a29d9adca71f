// The public group directory and the listing switch against the local test
// server: listing follows eligibility, the directory searches after a pause,
// pages without repeats, lays out its columns and tells why it is empty.
#include <QUrlQuery>

#include "ui/groups/group_directory_opener.h"
#include "ui/groups/group_discovery_state.h"
#include "ui/groups/group_listing_state.h"
#include "ui/groups/group_management_fixture.h"

namespace corvena::apitest {
namespace {

using ui::GroupDiscoveryState;
using ui::GroupListingState;

// Checks the public directory and the listing switch through their states alone, without a window.
// directory() and listing() open a state for one account, wait for its first read and keep it
// until TearDown(). The tests then change the server's data directly or queue a single canned
// answer, read again and compare the texts. Neither state hears of such a change by itself here,
// so a reload() or fresh() has to come between the change and the check. The search pause runs on
// manual timers and ends only when a test fires them.
class GroupDirectoryTest : public GroupPageTest {
protected:
    GroupDiscoveryState& directory(Account& account) {
        GroupDiscoveryState::Services services;
        services.timers = searchTimers;
        // Opening a card only records the id, so a test can compare what was asked for.
        services.openGroupPreview = [this](QString id) { previews.append(id); };
        // The vector holds pointers, so a reference returned earlier stays valid when a later call
        // makes the vector grow.
        views.push_back(std::make_unique<GroupDiscoveryState>(account.repo.get(), services));
        GroupDiscoveryState& view = *views.back();
        view.start();
        // An EXPECT and not an ASSERT, because a function that returns a value cannot use ASSERT.
        EXPECT_TRUE(waitUntil([&] { return !view.initial() && !view.loading(); }));
        return view;
    }
    GroupListingState& listing(Account& account, const QString& group) {
        listings.push_back(
            std::make_unique<GroupListingState>(ui::groupListingRequests(account.repo.get()), group));
        GroupListingState& page = *listings.back();
        page.start();
        EXPECT_TRUE(waitUntil([&] { return !page.loading(); }));
        return page;
    }
    static void fresh(GroupDiscoveryState& view) {
        // submit() reads at once, without the search pause, so no timer has to be fired here.
        view.submit();
        ASSERT_TRUE(waitUntil([&] { return !view.loading(); }));
    }
    // Counts the directory requests that reached the server; the tests compare it before and after
    // an action.
    std::size_t directoryReads() const {
        return server->log().withPath(QStringLiteral("/v1/group-discovery/public")).size();
    }

    void TearDown() override {
        // The states were built on the accounts' repositories, which the base class resets, so
        // they have to go first.
        views.clear();
        listings.clear();
        GroupPageTest::TearDown();
    }

    std::shared_ptr<ManualTimers> searchTimers = std::make_shared<ManualTimers>();
    std::vector<std::unique_ptr<GroupDiscoveryState>> views;
    std::vector<std::unique_ptr<GroupListingState>> listings;
    QStringList previews;
};

TEST_F(GroupDirectoryTest, TheOwnerListsAPublicGroupAndEveryoneFindsIt) {
    // Opened before the listing: the group is already public but not listed, so the directory is
    // still empty.
    GroupDiscoveryState& bens = directory(ben);
    EXPECT_EQ(bens.messageKind(), QStringLiteral("empty"));
    EXPECT_EQ(bens.messageTitle(), QStringLiteral("还没有公开群组"));

    GroupListingState& page = listing(owner, groupId);
    ASSERT_TRUE(page.hasListing()) << page.error().toStdString();
    EXPECT_EQ(page.subtitle(), QStringLiteral("已用 0 / 3 个名额"));
    EXPECT_EQ(page.status(), QStringLiteral("开通后可曝光在广场-群组中通过群名、简介或用户名搜索到本群。"));
    EXPECT_TRUE(page.switchable());
    page.setListed(true);
    ASSERT_TRUE(waitUntil([&] { return page.enabled() && !page.loading(); })) << page.error().toStdString();
    EXPECT_EQ(page.subtitle(), QStringLiteral("已用 1 / 3 个名额"));
    // The server's own record is checked too, not just what the page shows.
    EXPECT_TRUE(server->state().group(groupId)->listed);

    // Ben's directory was read before the group was listed and has to read again to find it.
    fresh(bens);
    ASSERT_EQ(bens.items().size(), 1u);
    EXPECT_EQ(bens.headerTitle(), QStringLiteral("公开群组"));
    EXPECT_EQ(bens.countText(), QStringLiteral("1 个"));
    EXPECT_EQ(bens.cards()->rows()[0].name, QStringLiteral("胶片冲洗小组"));
    // The owner plus the three accounts that joined in SetUp().
    EXPECT_EQ(bens.cards()->rows()[0].members, QStringLiteral("4 位成员"));
    bens.open(groupId);
    EXPECT_EQ(previews, QStringList{groupId});

    // Typing waits 300 ms after the last key; Enter does not wait.
    const std::size_t before = directoryReads();
    bens.setQuery(QStringLiteral("骑"));
    bens.setQuery(QStringLiteral("骑行"));
    // Two changes of the text have sent nothing yet. After the timer fires, the count goes up by
    // exactly one, so the first text never becomes a request of its own.
    EXPECT_EQ(directoryReads(), before);
    searchTimers->fireOnly(GroupDiscoveryState::kSearchDelay);
    ASSERT_TRUE(waitUntil([&] { return !bens.loading() && directoryReads() == before + 1; }));
    // The last logged request is the one just sent. Its query is percent-encoded, so it is decoded
    // before the comparison.
    const QUrlQuery sent(server->log().withPath(QStringLiteral("/v1/group-discovery/public")).back().query);
    EXPECT_EQ(sent.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded), QStringLiteral("骑行"));
    EXPECT_EQ(bens.messageTitle(), QStringLiteral("没有找到匹配的群组"));
    bens.setQuery(QStringLiteral("胶片"));
    // No timer is fired after this change of text, so the result can only come from submit().
    bens.submit();
    ASSERT_TRUE(waitUntil([&] { return !bens.loading() && bens.items().size() == 1u; }));
    EXPECT_EQ(bens.headerTitle(), QStringLiteral("搜索结果"));

    // Made private, the group leaves the directory and cannot be listed again.
    server->state().group(groupId)->visibility = QStringLiteral("private");
    // The visibility was changed behind the page's back, so the page learns of it by reading
    // again.
    page.reload();
    ASSERT_TRUE(waitUntil([&] { return !page.loading(); }));
    EXPECT_EQ(page.status(), QStringLiteral("请先将群组设为公开。"));
    EXPECT_TRUE(page.switchable());  // still on: it can be switched off
    page.setListed(false);
    ASSERT_TRUE(waitUntil([&] { return !page.enabled() && !page.loading(); }));
    // Once off, a private group cannot be switched on again, so the switch is now locked.
    EXPECT_FALSE(page.switchable());
}

TEST_F(GroupDirectoryTest, ListingTextsFollowTheServersConditions) {
    // A reference into the server's state: the changes below take effect there at once and show at
    // the page's next read.
    ServerGroup& group = *server->state().group(groupId);
    group.listingSuspended = true;
    group.listingReason = QStringLiteral("内容待审核");
    GroupListingState& page = listing(owner, groupId);
    EXPECT_EQ(page.status(), QStringLiteral("平台已暂停此群展示：内容待审核"));
    // The same reason field feeds two texts. During a suspension it is part of the status and
    // lastReason() stays empty; after the suspension is lifted it appears in lastReason() instead.
    EXPECT_TRUE(page.lastReason().isEmpty());
    EXPECT_FALSE(page.switchable());

    group.listingSuspended = false;
    group.listingReason = QStringLiteral("会员到期");
    page.reload();
    ASSERT_TRUE(waitUntil([&] { return !page.loading(); }));
    EXPECT_EQ(page.lastReason(), QStringLiteral("上次展示状态：会员到期"));

    // No slots: the membership note.
    answerOnce(
        QStringLiteral("/v1/group-discovery/") + groupId, "GET",
        model::Json{{"groupId", groupId.toStdString()}, {"enabled", false}, {"public", true}, {"used", 0}});
    // Uses up the canned answer, which is public but names no slot limit, so the missing slots are
    // what locks the switch here.
    page.reload();
    ASSERT_TRUE(waitUntil([&] { return !page.loading(); }));
    EXPECT_EQ(page.status(), QStringLiteral("当前会员暂无展示名额，可在会员中心查看各等级权益。"));
    EXPECT_FALSE(page.switchable());

    // A read that fails leaves no listing and a button to read again.
    answerOnce(QStringLiteral("/v1/group-discovery/") + groupId, "GET", model::Json{{"message", "维护中"}},
               400);
    // The first read of this new state takes the canned 400. The rule is then used up, and the
    // reload() below reaches the server's normal answer.
    GroupListingState& failed = listing(owner, groupId);
    EXPECT_FALSE(failed.hasListing());
    EXPECT_EQ(failed.error(), QStringLiteral("维护中"));
    EXPECT_EQ(failed.subtitle(), QStringLiteral("正在读取展示条件"));
    EXPECT_EQ(failed.status(), QStringLiteral("读取失败，请重试后再操作。"));
    EXPECT_FALSE(failed.switchable());
    failed.reload();
    ASSERT_TRUE(waitUntil([&] { return !failed.loading(); }));
    EXPECT_TRUE(failed.hasListing());

    // A member who does not own the group is refused the change.
    GroupListingState& admins = listing(ann, groupId);
    admins.setListed(true);
    // The refused change also ends in not loading, so the wait cannot ask for enabled(), which
    // never comes.
    ASSERT_TRUE(waitUntil([&] { return !admins.loading(); }));
    EXPECT_EQ(admins.error(), QStringLiteral("仅群主可以开启"));
    EXPECT_FALSE(server->state().group(groupId)->listed);
}

TEST_F(GroupDirectoryTest, PagesKeepTheFirstPlaceAndTheLastDataOfARepeat) {
    const QString path = QStringLiteral("/v1/group-discovery/public");
    // Builds one directory row with an id; further fields are merged in only where a case needs
    // them.
    const auto item = [](const char* id, model::Json extra = model::Json::object()) {
        model::Json row = {{"id", id}};
        row.update(extra);
        return row;
    };
    answerOnce(
        path, "GET",
        model::Json{{"items", {item("a", {{"name", "甲"}, {"memberCount", 3}}), item("b", {{"name", "乙"}})}},
                    {"nextCursor", "c1"}});
    GroupDiscoveryState& view = directory(ben);
    ASSERT_EQ(view.items().size(), 2u);
    EXPECT_TRUE(view.hasMore());
    // Row "b" came without a memberCount, and the card shows no text instead of a zero.
    EXPECT_EQ(view.cards()->rows()[1].members, QString());

    // The second page repeats "b" with new data, adds "c" without a name and ends with a 7 that is
    // no object. The null cursor marks the last page.
    answerOnce(path, "GET",
               model::Json{{"items", {item("b", {{"name", "乙二"}, {"avatarUrl", "  "}}), item("c"), 7}},
                           {"nextCursor", nullptr}});
    view.more();
    // Two rows plus three entries give three cards: the repeat of "b" is merged and the 7 is
    // dropped.
    ASSERT_TRUE(waitUntil([&] { return !view.loading() && view.items().size() == 3u; }));
    const auto& cards = view.cards()->rows();
    EXPECT_EQ(cards[0].key, QStringLiteral("a"));
    // "b" keeps its second place but takes the later name. Its avatar address of two spaces counts
    // as none, and the nameless "c" gets a general name.
    EXPECT_EQ(cards[1].name, QStringLiteral("乙二"));
    EXPECT_TRUE(cards[1].avatarUrl.isEmpty());
    EXPECT_EQ(cards[2].name, QStringLiteral("群组"));
    EXPECT_FALSE(view.hasMore());

    // A failed fresh load keeps the cards; a bad answer reads as the view's own text.
    answerOnce(path, "GET", model::Json{{"items", "nope"}});
    fresh(view);
    EXPECT_EQ(view.items().size(), 3u);
    EXPECT_EQ(view.error(), QString::fromUtf8(GroupDiscoveryState::kLoadFailed));
    // With cards still on show the failure is given by error() alone; the message in place of the
    // cards stays empty.
    EXPECT_TRUE(view.messageKind().isEmpty());

    answerOnce(path, "GET", model::Json{{"message", "目录维护中"}}, 400);
    // A new state has no cards to keep, so here the failure becomes the message, with the server's
    // own text as its title.
    GroupDiscoveryState& empty = directory(cy);
    EXPECT_EQ(empty.messageKind(), QStringLiteral("error"));
    EXPECT_EQ(empty.messageTitle(), QStringLiteral("目录维护中"));
}

TEST_F(GroupDirectoryTest, ColumnsAndCardHeightsFollowTheAppContent) {
    // Served value, expected columns, expected card height. Served values of 0 and 4 lie outside
    // one to three and give two columns; a single column has the lower card of 172.
    const struct {
        int served;
        int columns;
        int height;
    } cases[] = {{1, 1, 172}, {3, 3, 266}, {0, 2, 266}, {4, 2, 266}};
    for (const auto& c : cases) {
        server->state().setPublicGroupColumns(c.served);
        GroupDiscoveryState& view = directory(ben);
        // Runs the layout read to its end, so that the checks below do not depend on when the view
        // itself asks for it.
        run(view.loadLayout());
        EXPECT_EQ(view.columns(), c.columns) << c.served;
        EXPECT_EQ(view.cardHeight(), c.height) << c.served;
    }
    // The view of the last case, which has two columns and a height of 266; at a text scale of 1.2
    // the height becomes 294.
    GroupDiscoveryState& larger = *views.back();
    larger.setTextScale(1.2);
    EXPECT_EQ(larger.cardHeight(), 266 + 28);
}

}  // namespace
}  // namespace corvena::apitest
