// The coin ledger against the local test server's reward desk: the given rows
// first, cursor paging with repeated rows and cursors refused, failures kept
// apart from the rows shown, and boost entries opening their order.
#include <gtest/gtest.h>

#include "reward_desk.h"
#include "support/api_test_support.h"
#include "ui/coins/coin_ledger_state.h"

namespace corvena::apitest {
namespace {

using ui::CoinLedgerState;

// Each test gets its own server, account and ledger. The ledger reaches the outside only through
// its services, so openedPosts and notices record what it asked for.
class CoinLedgerTest : public ApiServerTest {
protected:
    void SetUp() override {
        server = &startServer(Transport::Http);
        meId = server->state().addUser(QStringLiteral("tester"), QStringLiteral("测试者")).id;
        api = client(server->httpOrigin(), server->state().createSession(meId).token);
        auto& desk = testserver::RewardDesk::of(*server);
        // With the welcome grant the account opens with, 24 rows.
        for (int i = 0; i < 23; ++i) {
            // The credits run from 10 to 32 coins. 24 rows are more than one page of 20 and less
            // than two, so the first load leaves a cursor and the second brings the last 4.
            desk.credit(meId, 10 + i, QStringLiteral("reward"), QString());
        }
    }
    void TearDown() override {
        // The ledger holds the client and callbacks that capture this fixture, so it goes before
        // the base class takes down its own part.
        ledger.reset();
        ApiServerTest::TearDown();
    }
    // Replaces the ledger of an earlier call, so a reference from that call must not be used
    // afterwards. With withClient false the client service is left unset.
    CoinLedgerState& open(std::vector<Json> rows = {}, bool withClient = true) {
        CoinLedgerState::Services services;
        if (withClient) {
            services.client = api;
        }
        // The id is taken by value so the coroutine frame owns it, and co_return is what makes
        // this lambda a coroutine.
        services.openPost = [this](QString postId) -> QCoro::Task<void> {
            openedPosts.push_back(postId);
            co_return;
        };
        services.notify = [this](QString message) { notices.push_back(message); };
        ledger = std::make_unique<CoinLedgerState>(std::move(rows), std::move(services));
        return *ledger;
    }
    // Ids in row order. An entry without a string id would throw here and fail the test.
    std::vector<std::string> ids() const {
        std::vector<std::string> result;
        for (const auto& entry : ledger->rowModel().entries()) {
            result.push_back(entry["id"].get<std::string>());
        }
        return result;
    }
    // Counts requests answered by a fault as well as those the reward desk answered.
    std::size_t historyRequests() const {
        return server->log().withPath(QStringLiteral("/v1/ecosystem/history")).size();
    }
    // The fault serves one request; the next one reaches the real desk again, which is what lets a
    // retry succeed.
    void answerHistoryOnce(int status, const Json& body) {
        server->addFault(FaultRule{.method = "GET",
                                   .pathPattern = QStringLiteral("/v1/ecosystem/history"),
                                   .uses = 1,
                                   .status = status,
                                   .body = QByteArray::fromStdString(body.dump())});
    }

    TestServer* server = nullptr;
    QString meId;
    std::shared_ptr<api::RuvexApiClient> api;
    std::unique_ptr<CoinLedgerState> ledger;
    std::vector<QString> openedPosts;
    std::vector<QString> notices;
};

TEST_F(CoinLedgerTest, PagesByCursorAndShowsTheEnd) {
    // The second element is not a JSON object and must be dropped, leaving "held" alone.
    auto& page = open({Json{{"id", "held"}, {"kind", "reward"}, {"coins", "1"}}, Json("not an entry")});
    EXPECT_EQ(ids(), std::vector<std::string>{"held"});
    run(page.load(true));
    // The server's first page replaces what the hub held.
    EXPECT_EQ(page.rowModel().entries().size(), 20U);
    EXPECT_EQ(page.nextCursor(), QStringLiteral("20"));
    // Two quick presses fetch one page.
    auto first = page.load(false);
    // QCoro tasks start running when called, so the first is already waiting for its answer here
    // and this call must see that and fetch nothing.
    auto second = page.load(false);
    run(std::move(first));
    run(std::move(second));
    // One request for the first page and one for both presses together.
    EXPECT_EQ(historyRequests(), 2U);
    EXPECT_EQ(page.rowModel().entries().size(), 24U);
    EXPECT_FALSE(page.hasMore());
    EXPECT_EQ(page.endText(), QStringLiteral("已显示全部记录"));
}

TEST_F(CoinLedgerTest, RepeatedRowsAreLeftOutAndARepeatedCursorEndsThePaging) {
    auto& page = open();
    run(page.load(true));
    // Copied now, because the next load changes the rows and the faked page needs ids that are
    // already shown.
    const auto firstPage = ids();
    // The next page repeats two rows and hands back the cursor it was asked with.
    answerHistoryOnce(
        200, Json{{"items",
                   {Json{{"id", firstPage[0]}, {"coins", "1"}}, Json{{"id", "fresh"}, {"coins", "2"}},
                    Json{{"id", firstPage[3]}, {"coins", "1"}}, Json{{"id", "fresh"}, {"coins", "2"}}}},
                  {"nextCursor", "20"}});
    run(page.load(false));
    // 20 rows plus "fresh" once: two items repeat rows already held, and the last repeats one from
    // its own page.
    EXPECT_EQ(ids().size(), 21U);
    EXPECT_EQ(ids().back(), "fresh");
    // Cursor "20" was the one just asked with. Following it again would fetch the same page
    // without end, so the paging stops.
    EXPECT_FALSE(page.hasMore());
    EXPECT_EQ(historyRequests(), 2U);
}

TEST_F(CoinLedgerTest, FailuresKeepTheRowsAndRetryTheSamePage) {
    auto& page = open();
    answerHistoryOnce(500, Json{{"error", "boom"}});
    run(page.load(true));
    EXPECT_EQ(page.errorText(), QStringLiteral("流水加载失败，请重试"));
    EXPECT_EQ(page.rowModel().rowCount(), 0);
    page.retry();
    // retry() hands back no task to run, so the test watches the state. Both conditions are
    // needed, as loading may not have ended when the rows arrive.
    ASSERT_TRUE(waitUntil([&] { return !page.loading() && page.rowModel().rowCount() == 20; }));
    EXPECT_TRUE(page.errorText().isEmpty());

    // A malformed next page keeps rows and cursor; the retry asks for the same cursor again.
    answerHistoryOnce(200, Json{{"items", Json::object()}, {"nextCursor", nullptr}});
    // The status is 200 but "items" is an object, not an array, so the whole answer counts as a
    // failure and its null cursor is not taken over.
    run(page.load(false));
    EXPECT_EQ(page.errorText(), QStringLiteral("流水加载失败，请重试"));
    EXPECT_EQ(page.nextCursor(), QStringLiteral("20"));
    page.retry();
    ASSERT_TRUE(waitUntil([&] { return !page.loading() && page.rowModel().rowCount() == 24; }));
    const auto asked = server->log().withPath(QStringLiteral("/v1/ecosystem/history"));
    // The last logged request is the retry; its query proves that paging went on from the kept
    // cursor and did not restart.
    EXPECT_EQ(asked.back().query, QStringLiteral("cursor=20"));
}

TEST_F(CoinLedgerTest, WithoutAClientOnlyTheGivenRowsShowAndBoostRowsDoNothing) {
    auto& page = open({Json{{"id", "b"}, {"kind", "post_boost_purchase"}, {"referenceId", "x"}}}, false);
    page.start();
    run(page.load(true));
    run(page.openBoostEntry(0));
    // The count covers all paths, so neither start(), load() nor the tap on the row reached the
    // server.
    EXPECT_EQ(server->log().count(), 0U);
    EXPECT_EQ(page.endText(), QStringLiteral("已显示全部记录"));
    // The kind alone does not make a row a boost row for the view: this one has a reference that
    // is no UUID, and the ledger has no client.
    EXPECT_FALSE(page.rowModel().data(page.rowModel().index(0), ui::CoinLedgerRows::BoostRole).toBool());
    // This destroys the ledger behind page, which is not touched from here on.
    auto& empty = open({}, false);
    EXPECT_EQ(empty.endText(), QStringLiteral("暂无金币流水"));
}

TEST_F(CoinLedgerTest, ABoostEntryOpensItsOrderAndThenThePost) {
    // The "good" and "plain" rows share this id, so they differ in kind and not in the reference.
    const QString order = QStringLiteral("3f0e8a52-1c7d-4b9e-a6f1-2d5c8e9b0a14");
    auto& page =
        open({Json{{"id", "bad"}, {"kind", "post_boost_refund"}, {"referenceId", "not-a-uuid"}},
              Json{{"id", "good"}, {"kind", "post_boost_purchase"}, {"referenceId", order.toStdString()}},
              Json{{"id", "plain"}, {"kind", "reward"}, {"referenceId", order.toStdString()}}});
    run(page.openBoostEntry(0));
    EXPECT_EQ(notices, std::vector<QString>{QStringLiteral("加热动态或订单暂时无法查看")});
    run(page.openBoostEntry(2));
    // A bad reference is refused before a request is made, and a row of another kind asks for
    // nothing.
    EXPECT_EQ(server->log().count(), 0U);

    // The first round has no current expiry and closes the sheet with false; the second adds the
    // expiry, which gives a fifth line, and closes with true.
    for (const bool current : {false, true}) {
        Json answer = {{"id", order.toStdString()}, {"effectiveStatus", "paused"},
                       {"tierName", "超级加热"},    {"days", 7},
                       {"coins", "6300"},           {"createdAt", "2026-03-07T09:05:00"},
                       {"expiresAt", "bad"},        {"postId", "post-1"}};
        if (current) {
            answer["currentExpiresAt"] = "2026-03-20T18:30:00";
        }
        server->addFault(FaultRule{.method = "GET",
                                   .pathPattern = QStringLiteral("/v1/post-boost/orders/.*"),
                                   .uses = 1,
                                   .status = 200,
                                   .body = QByteArray::fromStdString(answer.dump())});
        // The task is kept and not run yet: it stays suspended while the sheet is open, so running
        // it here would never return.
        auto opening = page.openBoostEntry(1);
        ASSERT_TRUE(waitUntil([&] { return !page.sheet().isEmpty(); }));
        const QVariantMap sheet = page.sheet();
        EXPECT_EQ(sheet[QStringLiteral("coins")], QStringLiteral("6300 金币"));
        EXPECT_EQ(sheet[QStringLiteral("order")], QStringLiteral("订单 ") + order);
        const QVariantList lines = sheet[QStringLiteral("lines")].toList();
        ASSERT_EQ(lines.size(), current ? 5 : 4);
        EXPECT_EQ(lines[0].toMap()[QStringLiteral("value")], QStringLiteral("超级加热 · 7 天"));
        EXPECT_EQ(lines[1].toMap()[QStringLiteral("value")], QStringLiteral("已暂停"));
        EXPECT_EQ(lines[2].toMap()[QStringLiteral("value")], QStringLiteral("2026/3/7 09:05"));
        // An unreadable date becomes a dash and does not spoil the rest of the sheet.
        EXPECT_EQ(lines[3].toMap()[QStringLiteral("value")], QStringLiteral("—"));
        // A second tap while one is open does nothing.
        run(page.openBoostEntry(1));
        // The argument decides whether the post opens, so two rounds leave one entry in
        // openedPosts.
        page.closeSheet(current);
        run(std::move(opening));
    }
    EXPECT_EQ(openedPosts, std::vector<QString>{QStringLiteral("post-1")});
    // One request for each round; the second taps added none.
    EXPECT_EQ(server->log().withPath(QStringLiteral("/v1/post-boost/orders/") + order).size(), 2U);
}

}  // namespace
}  // namespace corvena::apitest
