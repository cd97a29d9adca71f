// The advertising ledger against the local test server: pages in order, the
// end of the ledger, failures that keep what was loaded, and pages that repeat.
#include <gtest/gtest.h>

#include "advertiser_wallet.h"
#include "support/social_server_fixture.h"
#include "ui/coins/advertising_ledger_state.h"

namespace corvena::apitest {
namespace {

using payments::Json;
using testserver::AdvertiserWallet;
using ui::AdvertisingLedgerState;

const QString kLedger = QStringLiteral("/v1/advertising/wallet/ledger");

class AdvertisingLedgerTest : public SocialServerTest {
protected:
    void SetUp() override {
        startWorld();
        api = client(server->httpOrigin(), token);
        AdvertiserWallet::of(*server).ledgerPageSize = 2;
    }

    void TearDown() override {
        if (ledger) {
            EXPECT_TRUE(waitUntil([&] { return !ledger->loading(); }));
        }
        ledger.reset();
        SocialServerTest::TearDown();
    }

    void addEntries(int count) {
        for (int i = 0; i < count; ++i) {
            AdvertiserWallet::LedgerEntry entry;
            entry.kind = QStringLiteral("advertising_spend");
            entry.deltaUnits = std::to_string(-(i + 1) * 1000);
            entry.createdAt = QStringLiteral("2026-03-04T05:06:0%1.5").arg(i);
            AdvertiserWallet::of(*server).addLedgerEntry(me, entry);
        }
    }

    AdvertisingLedgerState* open() {
        ledger = std::make_unique<AdvertisingLedgerState>(api);
        EXPECT_TRUE(waitUntil([&] { return !ledger->loading(); }));
        return ledger.get();
    }

    void loadMore() {
        ledger->loadMore();
        ASSERT_TRUE(waitUntil([&] { return !ledger->loading(); }));
    }

    QStringList cursorsAsked() const {
        QStringList cursors;
        for (const auto& request : server->log().all()) {
            if (request.path == kLedger) {
                cursors << request.query;
            }
        }
        return cursors;
    }

    std::shared_ptr<api::RuvexApiClient> api;
    std::unique_ptr<AdvertisingLedgerState> ledger;
};

TEST_F(AdvertisingLedgerTest, EmptyLedgerSaysSoWithoutMore) {
    AdvertisingLedgerState* state = open();
    EXPECT_TRUE(state->empty());
    EXPECT_FALSE(state->hasMore());
}

TEST_F(AdvertisingLedgerTest, EmptyFirstPageWithACursorOffersMore) {
    answerOnce(kLedger, "GET", Json{{"items", Json::array()}, {"nextCursor", "n1"}});
    AdvertisingLedgerState* state = open();
    EXPECT_TRUE(state->empty());
    EXPECT_TRUE(state->hasMore());
}

TEST_F(AdvertisingLedgerTest, PagesFollowTheCursorToTheEnd) {
    addEntries(5);
    AdvertisingLedgerState* state = open();
    ASSERT_EQ(state->entries()->count(), 2);
    const QVariantMap newest = state->entries()->get(0);
    EXPECT_EQ(newest.value("title").toString(), QStringLiteral("有效曝光消耗"));
    EXPECT_EQ(newest.value("amount").toString(), QStringLiteral("-0.005000 金币"));
    EXPECT_EQ(newest.value("time").toString(), QStringLiteral("2026-03-04 05:06:04.500"));
    loadMore();
    loadMore();
    EXPECT_EQ(state->entries()->count(), 5);
    EXPECT_FALSE(state->hasMore()) << "the last page has no cursor";
    EXPECT_EQ(cursorsAsked(),
              (QStringList{QString(), QStringLiteral("cursor=o2"), QStringLiteral("cursor=o4")}));
}

TEST_F(AdvertisingLedgerTest, FailureKeepsThePagesAndRetriesTheNextOne) {
    addEntries(6);
    AdvertisingLedgerState* state = open();
    loadMore();
    ASSERT_EQ(state->entries()->count(), 4);
    answerOnce(kLedger, "GET", Json{{"message", "账单服务繁忙"}}, 400);
    loadMore();
    EXPECT_EQ(state->errorText(), QStringLiteral("账单服务繁忙"));
    EXPECT_EQ(state->entries()->count(), 4);
    EXPECT_FALSE(state->hasMore()) << "the error shows in place of more";
    state->retry();
    ASSERT_TRUE(waitUntil([&] { return !state->loading(); }));
    EXPECT_EQ(state->entries()->count(), 6);
    EXPECT_EQ(cursorsAsked().last(), QStringLiteral("cursor=o4"))
        << "the retry asks for the third page again";

    answerOnce(kLedger, "GET", Json{{"items", "none"}});
    state->pullRefresh();
    ASSERT_TRUE(waitUntil([&] { return !state->loading(); }));
    EXPECT_EQ(state->errorText(), QStringLiteral("账单加载失败"));
    EXPECT_EQ(state->entries()->count(), 6);
}

TEST_F(AdvertisingLedgerTest, RefusesARepeatedCursorAndRepeatedRows) {
    const Json row = {{"id", "r1"}, {"kind", "advertising_reserve"}, {"deltaUnits", "-1000000"}};
    const Json other = {{"id", "r2"}, {"kind", "advertising_release"}, {"deltaUnits", "1000000"}};
    answerOnce(kLedger, "GET", Json{{"items", Json::array({row})}, {"nextCursor", "a"}});
    AdvertisingLedgerState* state = open();
    // The next page repeats the row and names a cursor already used.
    answerOnce(kLedger, "GET", Json{{"items", Json::array({row, other})}, {"nextCursor", "a"}});
    loadMore();
    EXPECT_EQ(state->errorText(), QStringLiteral("账单加载失败"));
    EXPECT_EQ(state->entries()->count(), 1) << "the refused page adds nothing";
    answerOnce(kLedger, "GET", Json{{"items", Json::array({row, other})}});
    state->retry();
    ASSERT_TRUE(waitUntil([&] { return !state->loading(); }));
    EXPECT_TRUE(state->errorText().isEmpty());
    ASSERT_EQ(state->entries()->count(), 2) << "the repeated row is held once";
    EXPECT_EQ(state->entries()->get(1).value("amount").toString(), QStringLiteral("+1.000000 金币"));
    EXPECT_EQ(state->entries()->get(1).value("time").toString(), QStringLiteral("时间待确认"));
}

}  // namespace
}  // namespace corvena::apitest
