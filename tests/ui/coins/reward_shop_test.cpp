// The reward shop against the local test server's reward desk: the catalogue's cards,
// the order labels, a failed load, and redemptions: a perk without address, goods whose
// answer was lost sent again with the same key after the dialog was closed and opened,
// and a refusal that makes the next confirmation a new request.
#include <gtest/gtest.h>

#include "core/payments/json_text.h"
#include "reward_desk.h"
#include "support/api_test_support.h"
#include "support/realtime_test_timers.h"
#include "ui/coins/reward_shop_state.h"
#include "ui/kit/app_notice.h"

namespace corvena::apitest {
namespace {

using payments::Json;
using ui::RewardShopState;

// Each test gets its own server and client. The intents and the notice belong to the fixture and
// not to the shop, so a test can put a second RewardShopState on the same intents and see what
// outlives the first one.
class RewardShopTest : public ApiServerTest {
protected:
    void SetUp() override {
        server = &startServer(Transport::Http);
        meId = server->state().addUser(QStringLiteral("tester"), QStringLiteral("测试者")).id;
        api = client(server->httpOrigin(), server->state().createSession(meId).token);
        desk().account(meId);
    }
    void TearDown() override {
        // The shop holds pointers to members of this fixture and the shared client, so it goes
        // before the base class tears down what the client talks to.
        shop.reset();
        ApiServerTest::TearDown();
    }
    testserver::RewardDesk& desk() { return testserver::RewardDesk::of(*server); }
    // Builds a new state and drives its first refresh to the end. A failed load also returns
    // normally and shows in failed(). A second call destroys the earlier shop, so a reference from
    // a previous open() must not be used after it.
    RewardShopState& open() {
        shop = std::make_unique<RewardShopState>(api, &intents, &notice);
        run(shop->refresh());
        return *shop;
    }
    // Scans the rows of the fixture's own shop, so open() has to come first. An unlisted product
    // gives -1, which the tests pass straight on to openRedeem.
    int rowOf(const char* productId) const {
        const auto& rows = shop->productRows().rows();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].value(QStringLiteral("productId")).toString() == QString::fromUtf8(productId)) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    // The order list is fetched with GET from the same path, so the method test is what keeps
    // those requests out of the count. Bodies stay in log order: index 0 is the first attempt,
    // index 1 the repeat.
    std::vector<Json> redemptionBodies() const {
        std::vector<Json> bodies;
        for (const auto& request : server->log().withPath(QStringLiteral("/v1/rewards/redemptions/orders"))) {
            if (request.method == "POST") {
                bodies.push_back(Json::parse(request.body.toStdString()));
            }
        }
        return bodies;
    }

    TestServer* server = nullptr;
    QString meId;
    std::shared_ptr<api::RuvexApiClient> api;
    ui::RedemptionIntents intents;
    ui::AppNotice notice{std::make_shared<ManualTimers>()};
    // Declared after intents and notice, so it is destroyed before the objects it points to.
    std::unique_ptr<RewardShopState> shop;
    // Two products of the desk's own catalogue: this one needs an address and costs 800 coins,
    // kFrame needs none and costs 200.
    static constexpr const char* kTote = "2b9e4f10-6a3c-4d8e-9f21-7c5a0e3b1d42";
    static constexpr const char* kFrame = "7d1c2a5e-0b7f-4c61-9d43-2f0a8e5b6c11";
};

TEST_F(RewardShopTest, CardsShowStockAndOnlySafePicturesAndOrdersTheirLabels) {
    // The first two fields go into the catalogue, the last two are what the card must show for
    // them.
    struct Product {
        Json stock;
        const char* image;
        bool inStock;
        bool picture;
    };
    // Stock may come as text or number; zero, a negative, null and a word all count as out of
    // stock. A picture needs https, a host and no user name or password in the address. The second
    // case has stock but plain http, so it shows 剩余 and no picture: the two are judged apart.
    const std::vector<Product> cases = {
        {Json("3"), "https://cdn.example/p.jpg", true, true},
        {Json(2), "http://cdn.example/p.jpg", true, false},
        {Json("0"), "https:///p.jpg", false, false},
        {Json(-1), "https://u:p@cdn.example/p.jpg", false, false},
        {Json(nullptr), "", false, false},
        {Json("many"), "cdn.example/p.jpg", false, false},
    };
    // Drops the desk's own products so that row i of the page is case i.
    desk().products.clear();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        desk().products.push_back({{"id", "p" + std::to_string(i)},
                                   {"name", "好物"},
                                   {"kind", "physical"},
                                   {"coinPrice", "10"},
                                   {"stock", cases[i].stock},
                                   {"imageUrl", cases[i].image}});
    }
    // The first order has no fulfillment and the second a status the shop has no label for, to
    // reach both fallbacks below.
    desk().account(meId).orders = {
        {{"id", "o1"}, {"productName", "帆布包"}, {"coins", "800"}, {"status", "refunded"}},
        {{"id", "o2"},
         {"productName", "头像框"},
         {"coins", "200"},
         {"status", "lost_in_mail"},
         {"fulfillment", "SF123"}}};
    auto& page = open();
    ASSERT_EQ(page.productRows().rowCount(), static_cast<int>(cases.size()));
    EXPECT_EQ(page.productCount(), QStringLiteral("6 件好物"));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const QVariantMap& row = page.productRows().rows()[i];
        EXPECT_EQ(row.value("inStock").toBool(), cases[i].inStock);
        EXPECT_EQ(row.value("stockLine").toString().startsWith(QStringLiteral("剩余 ")), cases[i].inStock);
        if (!cases[i].inStock) {
            EXPECT_EQ(row.value("stockLine").toString(), QStringLiteral("暂时兑完啦"));
        }
        EXPECT_EQ(!row.value("imageUrl").toString().isEmpty(), cases[i].picture);
        // The tag does not depend on stock: all six products are physical and carry the same one,
        // sold out or not.
        EXPECT_EQ(row.value("tag").toString(), QStringLiteral("精选好物"));
    }
    EXPECT_EQ(page.productRows().rows()[0].value("stockLine").toString(), QStringLiteral("剩余 3 件"));
    // An out-of-stock card opens nothing.
    page.openRedeem(2);
    EXPECT_FALSE(page.dialogOpen());

    const auto& orders = page.orderRows().rows();
    ASSERT_EQ(orders.size(), 2U);
    EXPECT_EQ(orders[0].value("line").toString(), QStringLiteral("800 金币 · 已退还金币"));
    // A field the order lacks becomes an empty string.
    EXPECT_EQ(orders[0].value("fulfillment").toString(), QString());
    // A status without a label is shown as the server sent it, after the price.
    EXPECT_EQ(orders[1].value("line").toString(), QStringLiteral("200 金币 · lost_in_mail"));
    page.openOrder(1);
    EXPECT_EQ(page.orderDetail().value("orderId").toString(), QStringLiteral("订单号：o2"));
    EXPECT_EQ(page.orderDetail().value("fulfillment").toString(), QStringLiteral("SF123"));
}

TEST_F(RewardShopTest, AFailedListShowsOnlyTheRetry) {
    // Only the order list fails, and only once; the catalogue request has no fault of its own. The
    // page still shows no products, because one failed part fails the whole load.
    server->addFault(FaultRule{.method = "GET",
                               .pathPattern = QStringLiteral("/v1/rewards/redemptions/orders"),
                               .uses = 1,
                               .status = 500});
    auto& page = open();
    EXPECT_TRUE(page.failed());
    EXPECT_EQ(page.productRows().rowCount(), 0);
    // The fault is used up by now, so the same state recovers with a plain refresh and lists the
    // desk's three products.
    run(page.refresh());
    EXPECT_FALSE(page.failed());
    EXPECT_EQ(page.productRows().rowCount(), 3);
}

TEST_F(RewardShopTest, APerkIsRedeemedWithoutAddressAndTheNextIntentHasANewKey) {
    auto& page = open();
    page.openRedeem(rowOf(kFrame));
    ASSERT_TRUE(page.dialogOpen());
    EXPECT_FALSE(page.dialogPhysical());
    EXPECT_EQ(page.dialogPrice(), QStringLiteral("200 金币"));
    // Kept as a copy, because a successful confirmation ends this intent and the next dialog gets
    // another key.
    const QString key = page.dialogKey();
    EXPECT_TRUE(key.startsWith(QStringLiteral("redeem-")));
    run(page.confirm());
    EXPECT_FALSE(page.dialogOpen());
    const auto bodies = redemptionBodies();
    ASSERT_EQ(bodies.size(), 1U);
    // The field must be absent, not sent empty.
    EXPECT_FALSE(bodies[0].contains("address"));
    EXPECT_EQ(bodies[0]["idempotencyKey"], key.toStdString());
    EXPECT_EQ(bodies[0]["productId"], kFrame);
    // The new order is listed though the test asks for no refresh: confirm() brings the list up to
    // date itself.
    EXPECT_EQ(page.orderRows().rowCount(), 1);
    // The account starts with 1280 coins and the frame costs 200, which leaves 1080. The desk
    // counts in units, hence the factor.
    EXPECT_EQ(desk().balanceUnits(meId), 1080 * testserver::RewardDesk::kUnitsPerCoin);

    // Same product, but the first intent is finished. With the old key a second purchase would
    // look like a repeat of the first.
    page.openRedeem(rowOf(kFrame));
    EXPECT_NE(page.dialogKey(), key);
}

TEST_F(RewardShopTest, GoodsWhoseAnswerWasLostAreSentAgainWithTheirKeyAndChargedOnce) {
    auto& page = open();
    page.openRedeem(rowOf(kTote));
    ASSERT_TRUE(page.dialogPhysical());
    // The space around the name and the line break after the address are deliberate: the request
    // carries them trimmed, while the form keeps them as typed.
    page.setRecipient(QStringLiteral(" 林晓 "));
    page.setPhone(QStringLiteral("13800000000"));
    page.setAddress(QStringLiteral("上海市徐汇区漕溪北路 1 号\n"));
    const QString key = page.dialogKey();
    // The connection drops after the request has been handled, so the client sees a failure while
    // the desk already holds the order.
    server->addFault(FaultRule{.method = "POST",
                               .pathPattern = QStringLiteral("/v1/rewards/redemptions/orders"),
                               .uses = 1,
                               .dropConnection = true});
    run(page.confirm());
    EXPECT_TRUE(page.dialogOpen());
    // No answer means no server message, so the dialog falls back to its general text. It stays
    // open and can be confirmed again.
    EXPECT_EQ(page.dialogError(), QStringLiteral("兑换失败，请重试"));
    EXPECT_FALSE(page.submitting());
    // The service made the order before its answer was lost.
    auto bodies = redemptionBodies();
    ASSERT_EQ(bodies.size(), 1U);
    EXPECT_EQ(
        bodies[0]["address"],
        (Json{{"recipient", "林晓"}, {"phone", "13800000000"}, {"address", "上海市徐汇区漕溪北路 1 号"}}));
    ASSERT_EQ(desk().account(meId).orders.size(), 1U);

    // Closed and opened again: the same key and the address as typed.
    page.cancelRedeem();
    EXPECT_FALSE(page.dialogOpen());
    // A second state on the same intents shows that the key and the typed address live there and
    // not in the state that was closed.
    ui::RewardShopState reopened(api, &intents, &notice);
    run(reopened.refresh());
    // rowOf reads the rows of the fixture's shop; the index fits here because both states loaded
    // the same catalogue.
    reopened.openRedeem(rowOf(kTote));
    EXPECT_EQ(reopened.dialogKey(), key);
    EXPECT_EQ(reopened.recipient(), QStringLiteral(" 林晓 "));
    // Confirmed without typing anything again, so the address has to come from the stored intent.
    run(reopened.confirm());
    EXPECT_FALSE(reopened.dialogOpen());
    bodies = redemptionBodies();
    ASSERT_EQ(bodies.size(), 2U);
    // Two requests with one key make one order. The key is what lets the desk see the second as a
    // repeat.
    EXPECT_EQ(bodies[1]["idempotencyKey"], key.toStdString());
    EXPECT_EQ(desk().account(meId).orders.size(), 1U);
    // 1280 - 800 = 480 coins: charged once, although two requests arrived.
    EXPECT_EQ(desk().balanceUnits(meId), (1280 - 800) * testserver::RewardDesk::kUnitsPerCoin);
    EXPECT_EQ(reopened.orderRows().rowCount(), 1);
}

TEST_F(RewardShopTest, ARefusalShowsTheServersMessageAndTheNextConfirmationIsANewRequest) {
    // 100 coins against a price of 200, so the desk must refuse.
    desk().account(meId).balanceUnits = 100 * testserver::RewardDesk::kUnitsPerCoin;
    auto& page = open();
    page.openRedeem(rowOf(kFrame));
    const QString key = page.dialogKey();
    run(page.confirm());
    EXPECT_TRUE(page.dialogOpen());
    // An answered refusal shows its own message, unlike the lost answer, which gets the general
    // text.
    EXPECT_EQ(page.dialogError(), QStringLiteral("金币余额不足"));
    // Enough for the second attempt, so the only question left is which key it uses.
    desk().account(meId).balanceUnits = 1000 * testserver::RewardDesk::kUnitsPerCoin;
    // The key has changed while the dialog is still open, before the second confirmation. A
    // refusal is a definite answer, so unlike after a lost one there is nothing to repeat.
    EXPECT_NE(page.dialogKey(), key);
    run(page.confirm());
    EXPECT_FALSE(page.dialogOpen());
    const auto bodies = redemptionBodies();
    ASSERT_EQ(bodies.size(), 2U);
    EXPECT_NE(bodies[0]["idempotencyKey"], bodies[1]["idempotencyKey"]);
    // The refused request left no order behind; the only one comes from the second key.
    EXPECT_EQ(desk().account(meId).orders.size(), 1U);
}

}  // namespace
}  // namespace corvena::apitest
