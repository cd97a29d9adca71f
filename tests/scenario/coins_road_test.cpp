#include <gtest/gtest.h>

#include <QJsonArray>

#include "road_test.h"

namespace {

using namespace corvena::testing;

class CoinsRoadTest : public RoadTest {
protected:
    // Waits for an item of that name, on screen or scrolled away.
    bool waitMade(AppUnderTest& app, const QString& name) {
        return waitUntil([&] { return app.find(name)[QStringLiteral("count")].toInt() > 0; }, 30000);
    }
};

const QString kTote = QStringLiteral("2b9e4f10-6a3c-4d8e-9f21-7c5a0e3b1d42");

// From the me tab the tester opens the coin hub, reads the ledger, redeems the tote
// bag with an address and sees the order, which the server holds with that address;
// the ad centre shows the same coins as the hub, and the plaza's hub shows that no
// rewarded video plays on the desktop.
TEST_F(CoinsRoadTest, TheHubTheLedgerAndARedemptionWithAnAddress) {
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("--approve-logins")}));
    AppUnderTest& app = startApp(QStringLiteral("tester"));
    ASSERT_TRUE(app.problem().isEmpty()) << qPrintable(app.problem());
    ASSERT_NO_FATAL_FAILURE(signIn(app));

    ASSERT_TRUE(app.click(app.shown(QStringLiteral("rail-3")) ? QStringLiteral("rail-3")
                                                              : QStringLiteral("capsule-3")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("my-row-rewards"))) << "no coin hub row in the me tab";
    ASSERT_TRUE(app.click(QStringLiteral("my-row-rewards")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("coin-hub-page"))) << "the coin hub did not open";
    ASSERT_TRUE(app.waitShown(QStringLiteral("coin-hub-history:0"))) << "no ledger preview";
    ASSERT_TRUE(waitMade(app, QStringLiteral("coin-hub-history:4")));
    const QString balance =
        server->userGet(QStringLiteral("/v1/ecosystem/overview"))[QStringLiteral("balance")].toString();
    EXPECT_EQ(balance, QStringLiteral("3981.75"));
    EXPECT_EQ(app.property(QStringLiteral("coin-hub-balance"), QStringLiteral("amountText")).toString(),
              QStringLiteral("3,981.75"));
    shoot(app, QStringLiteral("1-hub"));

    // The whole ledger.
    ASSERT_TRUE(app.click(QStringLiteral("coin-hub-all")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("coin-ledger-row:0"))) << "the ledger did not load";
    ASSERT_TRUE(waitUntil(
        [&] { return app.rows(QStringLiteral("coin-ledger-list"), {QStringLiteral("boost")}).size() == 11; },
        30000))
        << "the ledger does not hold the account's eleven entries";
    EXPECT_EQ(
        app.property(QStringLiteral("coin-ledger-page"), QStringLiteral("controller.endText")).toString(),
        QStringLiteral("已显示全部记录"));
    shoot(app, QStringLiteral("2-ledger"));
    ASSERT_TRUE(app.click(QStringLiteral("page-back")));
    ASSERT_TRUE(app.waitHidden(QStringLiteral("coin-ledger-page")));

    // The tote bag, shipped to an address.
    ASSERT_TRUE(app.click(QStringLiteral("coin-hub-exchange")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("reward-shop-redeem:") + kTote)) << "the shop did not load";
    shoot(app, QStringLiteral("3-shop"));
    ASSERT_TRUE(app.click(QStringLiteral("reward-shop-redeem:") + kTote));
    ASSERT_TRUE(app.waitShown(QStringLiteral("reward-redeem-recipient")));
    ASSERT_TRUE(app.click(QStringLiteral("reward-redeem-recipient")));
    ASSERT_TRUE(app.typeText(QStringLiteral("林晓")));
    ASSERT_TRUE(app.click(QStringLiteral("reward-redeem-phone")));
    ASSERT_TRUE(app.typeText(QStringLiteral("13800000000")));
    ASSERT_TRUE(app.click(QStringLiteral("reward-redeem-address")));
    ASSERT_TRUE(app.typeText(QStringLiteral("上海市徐汇区漕溪北路 1 号")));
    shoot(app, QStringLiteral("4-redeem"));
    ASSERT_TRUE(app.click(QStringLiteral("reward-redeem-confirm")));
    ASSERT_TRUE(app.waitHidden(QStringLiteral("reward-redeem-confirm"))) << "the redemption did not end";
    ASSERT_TRUE(waitMade(app, QStringLiteral("reward-shop-order:1"))) << "the new order is not listed";
    shoot(app, QStringLiteral("5-orders"));

    const QJsonArray orders =
        server->userGet(QStringLiteral("/v1/rewards/redemptions/orders"))[QStringLiteral("orders")].toArray();
    ASSERT_EQ(orders.size(), 2);
    const QJsonObject order = orders[0].toObject();
    EXPECT_EQ(order[QStringLiteral("productName")].toString(), QStringLiteral("Corvena 帆布托特包"));
    EXPECT_EQ(order[QStringLiteral("address")][QStringLiteral("recipient")].toString(),
              QStringLiteral("林晓"));
    EXPECT_EQ(order[QStringLiteral("address")][QStringLiteral("address")].toString(),
              QStringLiteral("上海市徐汇区漕溪北路 1 号"));
    EXPECT_EQ(server->userGet(QStringLiteral("/v1/ecosystem/overview"))[QStringLiteral("balance")].toString(),
              QStringLiteral("3181.75"));

    // The ad centre spends the same coins: its balance is the hub's.
    ASSERT_TRUE(app.click(QStringLiteral("page-back")));
    ASSERT_TRUE(app.waitHidden(QStringLiteral("reward-shop-page")));
    ASSERT_TRUE(app.click(QStringLiteral("page-back")));
    ASSERT_TRUE(app.waitHidden(QStringLiteral("coin-hub-page")));
    ASSERT_TRUE(reach(app, QStringLiteral("my-page-list"), QStringLiteral("my-row-advertising")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("advertiser-page"))) << "the ad centre did not open";
    EXPECT_TRUE(waitUntil(
        [&] {
            return app.property(QStringLiteral("advertiser-page"), QStringLiteral("controller.balance"))
                       .toString() == QStringLiteral("3,181.75");
        },
        30000))
        << "the ad centre reads "
        << qPrintable(app.property(QStringLiteral("advertiser-page"), QStringLiteral("controller.balance"))
                          .toString());
    shoot(app, QStringLiteral("6-ad-centre"));
    ASSERT_TRUE(app.click(QStringLiteral("page-back")));
    ASSERT_TRUE(app.waitHidden(QStringLiteral("advertiser-page")));

    // The plaza's hub: the brand video is not open on this host.
    ASSERT_FALSE(openPlaza(app).isEmpty()) << "the plaza did not open";
    ASSERT_TRUE(app.click(QStringLiteral("plaza-mode-ecosystem")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("coin-hub-reward-pill"))) << "no reward card";
    EXPECT_EQ(app.text(QStringLiteral("coin-hub-reward-pill")), QStringLiteral("品牌激励 · 暂未开放"));
    EXPECT_EQ(app.text(QStringLiteral("coin-hub-watch")), QStringLiteral("暂未开放"));
    ASSERT_TRUE(waitMade(app, QStringLiteral("coin-hub-campaign:0"))) << "no brand campaign";
    shoot(app, QStringLiteral("7-plaza-hub"));
}

}  // namespace
