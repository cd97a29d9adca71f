// Paying with money in the real program against the demo world: a membership
// tier bought from the me tab's membership card and coins recharged from the ad
// centre and from a boost short of coins, each paid on the test server's checkout
// page from the link the app handed to the browser; then the members' badges in
// the chat list and in a group, and a badge's way to the membership centre with
// its showcase and from there to the comparison of the tiers.
// Every step is checked on the server as well.
#include <QJsonArray>
#include <QRegularExpression>
#include <QUrlQuery>

#include "road_test.h"

namespace corvena::testing {
namespace {

// Pays for memberships and coins through the running app and then checks the server's orders,
// tiers and balances beside what the pages show. A purchase follows one path: count the links
// already opened, press pay, take the new link with nextCheckoutLink, match its order id with
// newestOrder, and pay it on the server with payCheckout. The app is not told of the payment
// directly; the tests wait for its pages to find out by themselves. Each test starts its own
// server and signs in, so the balances and orders it compares are read within that test.
class PaymentsRoadTest : public RoadTest {
protected:
    // Takes both shapes of the answer: {"user": {"id": ...}} and a plain {"id": ...}. An answer
    // with neither gives an empty id, which the tests assert on before building paths from it.
    QString accountId() {
        const QJsonObject me = server->userGet(QStringLiteral("/v1/auth/me"));
        return me.contains(QStringLiteral("user"))
                   ? me[QStringLiteral("user")][QStringLiteral("id")].toString()
                   : me[QStringLiteral("id")].toString();
    }

    // The tier the server gives the user's badge.
    QString serverTier(const QString& userId) {
        // Gives an empty text when the answer has no tierId. The badge test treats that the same
        // as "free".
        return server->userGet(QStringLiteral("/v1/membership/users/") + userId)[QStringLiteral("tierId")]
            .toString();
    }

    // The newest order of a list the server answers ("orders" or "items").
    QJsonObject newestOrder(const QString& path, const QString& listKey) {
        // Takes the first entry, so it relies on the server listing the newest order first. An
        // empty list gives an empty object, whose fields then fail the comparisons instead of
        // stopping the program.
        return server->userGet(path)[listKey].toArray().first().toObject();
    }

    // The owner of a group, as the server lists its members.
    QString groupOwner(const QString& groupId) {
        // Returns the first member whose role is "owner", or an empty text when the list names
        // none.
        for (const QJsonValue& item : server
                                          ->userGet(QStringLiteral("/v1/groups/") + groupId +
                                                    QStringLiteral("/members"))[QStringLiteral("items")]
                                          .toArray()) {
            if (item[QStringLiteral("role")].toString() == QStringLiteral("owner")) {
                return item[QStringLiteral("id")].toString();
            }
        }
        return {};
    }

    // The navigation has two forms, a rail and a capsule, and only the entry of the one on screen
    // can be pressed. The choice is made once, without waiting, so the main window must already be
    // laid out when this is called.
    void openMe(AppUnderTest& app) {
        ASSERT_TRUE(app.click(app.shown(QStringLiteral("rail-3")) ? QStringLiteral("rail-3")
                                                                  : QStringLiteral("capsule-3")));
        ASSERT_TRUE(app.waitShown(QStringLiteral("my-page"))) << "the me tab did not open";
    }

    // Waits for the app to hand one more checkout link to the browser; empty when none came.
    QString nextCheckoutLink(AppUnderTest& app, int before) {
        // The count in "before" has to be taken before the press that opens the link, or a quick
        // link would be counted as old. The wait also ends when the app is no longer running, so a
        // crash does not cost the full 30 seconds.
        QStringList links;
        waitUntil(
            [&] {
                links = app.openedLinks();
                return links.size() > before || !app.running();
            },
            30000);
        // The list only has to have grown; the last entry is taken as the new link. With 1 link
        // before and 2 now, the second is returned.
        return links.size() > before ? links.last() : QString();
    }

    // The app's wallet number as a number ("1,280.50" → 1280.5).
    static double walletValue(const QString& text) {
        // Drops everything but digits, dots and minus signs, so separators and any unit around the
        // number do not matter. A text without digits becomes 0, which is why the recharge test
        // waits for a balance that is not empty before it remembers it.
        QString digits = text;
        digits.remove(QRegularExpression(QStringLiteral("[^0-9.\\-]")));
        return digits.toDouble();
    }
};

TEST_F(PaymentsRoadTest, AMembershipAndCoinsArePaidOnTheCheckoutPage) {
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("--approve-logins")}));
    AppUnderTest& app = startApp(QStringLiteral("tester"));
    ASSERT_TRUE(app.problem().isEmpty()) << qPrintable(app.problem());
    ASSERT_NO_FATAL_FAILURE(signIn(app));
    const QString me = accountId();
    ASSERT_FALSE(me.isEmpty()) << "the server does not name the account";
    // The demo data has to start at Plus, otherwise the later change to Pro would prove nothing
    // about this purchase.
    ASSERT_EQ(serverTier(me), QStringLiteral("plus")) << "the demo account is no Plus member";

    // 我的 → the membership card → the showcase at the tier held; Pro picked there.
    ASSERT_NO_FATAL_FAILURE(openMe(app));
    ASSERT_TRUE(app.waitEnabled(QStringLiteral("my-membership-card")));
    EXPECT_TRUE(app.text(QStringLiteral("my-membership-title")).contains(QStringLiteral("Plus")))
        << qPrintable(app.text(QStringLiteral("my-membership-title")));
    ASSERT_TRUE(app.click(QStringLiteral("my-membership-card")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("membership-showcase-page"))) << "the showcase did not open";
    ASSERT_TRUE(app.waitShown(QStringLiteral("membership-tier:pro")));
    ASSERT_TRUE(app.click(QStringLiteral("membership-tier:pro")));
    ASSERT_TRUE(app.waitEnabled(QStringLiteral("membership-purchase-main")));
    shoot(app, QStringLiteral("1-showcase"));

    // The purchase button leads to the membership centre at Pro; buying it there
    // asks for a confirmation and a payment method, then opens the checkout link.
    ASSERT_TRUE(app.click(QStringLiteral("membership-purchase-main")));
    // The showcase and the centre both have a button named membership-purchase-main. Waiting for
    // the centre's page first makes sure that the next press is the centre's, which buys, and not
    // the showcase's, which only leads here.
    ASSERT_TRUE(app.waitShown(QStringLiteral("membership-page"))) << "the membership centre did not open";
    ASSERT_TRUE(app.waitEnabled(QStringLiteral("membership-purchase-main")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("membership-page")));
    shoot(app, QStringLiteral("2-centre"));
    // Taken right before the purchase so that nextCheckoutLink can tell the link of this order
    // from earlier ones.
    const int linksBefore = static_cast<int>(app.openedLinks().size());
    ASSERT_TRUE(app.click(QStringLiteral("membership-purchase-main")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("membership-confirm-yes"))) << "no purchase confirmation";
    EXPECT_TRUE(app.text(QStringLiteral("membership-confirm-name")).contains(QStringLiteral("Pro")))
        << qPrintable(app.text(QStringLiteral("membership-confirm-name")));
    shoot(app, QStringLiteral("3-confirm"));
    ASSERT_TRUE(app.click(QStringLiteral("membership-confirm-yes")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("payment-method:alipay"))) << "no payment method to choose";
    shoot(app, QStringLiteral("4-method"));
    ASSERT_TRUE(app.click(QStringLiteral("payment-method:alipay")));

    const QString link = nextCheckoutLink(app, linksBefore);
    ASSERT_FALSE(link.isEmpty()) << "the app opened no checkout page";
    // Read while the order is still unpaid: it must be "pending" here and "paid" after the
    // checkout, which ties the change to the payment.
    const QJsonObject order = newestOrder(QStringLiteral("/v1/membership/orders"), QStringLiteral("orders"));
    EXPECT_EQ(order[QStringLiteral("tierId")].toString(), QStringLiteral("pro"));
    EXPECT_EQ(order[QStringLiteral("status")].toString(), QStringLiteral("pending"));
    // The order id in the link's query must be that of the newest order, so paying the link pays
    // for what was just confirmed in the app.
    EXPECT_EQ(QUrlQuery(QUrl(link)).queryItemValue(QStringLiteral("order")),
              order[QStringLiteral("id")].toString())
        << "the link opened is not the new order's: " << qPrintable(link);

    // "确认支付" on the checkout page; the page's timed checks find the order paid.
    ASSERT_EQ(server->payCheckout(link), 200) << "the checkout did not take the payment";
    // Checked without a wait: the server has to grant the tier before it answers the payment. Only
    // the app gets time to notice.
    EXPECT_EQ(serverTier(me), QStringLiteral("pro")) << "the server did not give the account Pro";
    ASSERT_TRUE(app.waitShown(QStringLiteral("membership-success-dialog"), 90000))
        << "the app did not tell the paid membership";
    EXPECT_TRUE(app.text(QStringLiteral("membership-success-text")).contains(QStringLiteral("Pro")))
        << qPrintable(app.text(QStringLiteral("membership-success-text")));
    shoot(app, QStringLiteral("5-paid"));
    ASSERT_TRUE(app.click(QStringLiteral("membership-success-done")));
    ASSERT_TRUE(app.waitHidden(QStringLiteral("membership-success-dialog"), 10000));
    EXPECT_EQ(newestOrder(QStringLiteral("/v1/membership/orders"),
                          QStringLiteral("orders"))[QStringLiteral("status")]
                  .toString(),
              QStringLiteral("paid"));

    // Back on the me tab the card and the badge beside the name are Pro's.
    for (const char* page : {"membership-page", "membership-showcase-page"}) {
        // The pages lie on each other, the centre above the showcase, and both close with a button
        // of the same name. Each must be hidden before the next press, or that press could go to
        // the page that is still closing.
        ASSERT_TRUE(app.click(QStringLiteral("page-back")));
        ASSERT_TRUE(app.waitHidden(QString::fromLatin1(page), 10000)) << page << " did not close";
    }
    ASSERT_TRUE(app.waitShown(QStringLiteral("my-page")));
    EXPECT_TRUE(waitUntil(
        [&] { return app.text(QStringLiteral("my-membership-title")).contains(QStringLiteral("Pro")); },
        30000))
        << "the membership card still reads " << qPrintable(app.text(QStringLiteral("my-membership-title")));
    const QString badge = QStringLiteral("membership-badge:") + me;
    // Looks at the badge's own tier as well as at its being shown, since the old Plus badge would
    // also be on screen.
    EXPECT_TRUE(waitUntil(
        [&] {
            return app.shown(badge) &&
                   app.property(badge, QStringLiteral("controller.tier")).toString() == QStringLiteral("pro");
        },
        30000))
        << "the badge beside the name is not Pro's: "
        << qPrintable(app.property(badge, QStringLiteral("controller.tier")).toString());
    shoot(app, QStringLiteral("6-me-pro"));

    // 广告中心 → "充值": 6 元 paid the same way reaches the balance.
    ASSERT_TRUE(reach(app, QStringLiteral("my-page-list"), QStringLiteral("my-row-advertising")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("advertiser-page"))) << "the ad centre did not open";
    ASSERT_TRUE(app.waitEnabled(QStringLiteral("advertiser-recharge")));
    // The server sends the balance as text in whole units, which is parsed as a 64-bit integer, so
    // the difference taken later is exact.
    const auto serverUnits = [&] {
        return server
            ->userGet(QStringLiteral(
                "/v1/advertising/wallet"))[QStringLiteral("merchant")][QStringLiteral("balanceUnits")]
            .toString()
            .toLongLong();
    };
    const qint64 unitsBefore = serverUnits();
    QString balanceBefore;
    // The page can open before its wallet is loaded. An empty text would be read as 0 later, and
    // the growth would then come out as the whole balance.
    ASSERT_TRUE(waitUntil(
        [&] {
            balanceBefore =
                app.property(QStringLiteral("advertiser-page"), QStringLiteral("controller.balance"))
                    .toString();
            return !balanceBefore.isEmpty();
        },
        20000));
    ASSERT_TRUE(app.click(QStringLiteral("advertiser-recharge")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("coin-recharge-page"))) << "the recharge page did not open";
    ASSERT_TRUE(app.waitShown(QStringLiteral("coin-recharge-preset:0")));
    ASSERT_TRUE(app.click(QStringLiteral("coin-recharge-preset:0")));
    ASSERT_TRUE(app.waitEnabled(QStringLiteral("coin-recharge-pay")));
    EXPECT_TRUE(app.text(QStringLiteral("coin-recharge-estimate")).contains(QStringLiteral("60")))
        << qPrintable(app.text(QStringLiteral("coin-recharge-estimate")));
    shoot(app, QStringLiteral("7-recharge"));
    // Counted anew, because the membership's checkout link is already in the list.
    const int rechargeLinksBefore = static_cast<int>(app.openedLinks().size());
    ASSERT_TRUE(app.click(QStringLiteral("coin-recharge-pay")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("coin-recharge-method:alipay")))
        << "no payment method to choose";
    shoot(app, QStringLiteral("8-recharge-method"));
    ASSERT_TRUE(app.click(QStringLiteral("coin-recharge-method:alipay")));
    const QString rechargeLink = nextCheckoutLink(app, rechargeLinksBefore);
    ASSERT_FALSE(rechargeLink.isEmpty()) << "the app opened no checkout page for the coins";
    const QJsonObject recharge = newestOrder(QStringLiteral("/v1/coins/orders"), QStringLiteral("items"));
    // The amount is in hundredths of a yuan: 6 元 is 600.
    EXPECT_EQ(recharge[QStringLiteral("amountMinor")].toInteger(), 600);
    EXPECT_EQ(recharge[QStringLiteral("status")].toString(), QStringLiteral("pending"));
    EXPECT_EQ(QUrlQuery(QUrl(rechargeLink)).queryItemValue(QStringLiteral("order")),
              recharge[QStringLiteral("id")].toString());
    ASSERT_EQ(server->payCheckout(rechargeLink), 200) << "the checkout did not take the payment";
    EXPECT_EQ(
        newestOrder(QStringLiteral("/v1/coins/orders"), QStringLiteral("items"))[QStringLiteral("status")]
            .toString(),
        QStringLiteral("paid"));
    // A coin is 1,000,000 units here. The 6 元 buy 60 coins, so the balance must grow by 60,000,000
    // units.
    EXPECT_EQ(serverUnits() - unitsBefore, 60 * 1000000LL) << "the server did not credit the coins";

    // Back on the ad centre, which reads its wallet again, the coins are there.
    ASSERT_TRUE(app.click(QStringLiteral("page-back")));
    ASSERT_TRUE(app.waitHidden(QStringLiteral("coin-recharge-page"), 10000));
    // The page shows formatted text, so both readings go through walletValue before they are
    // subtracted: "1,280.50" before needs 1,340.50 now.
    EXPECT_TRUE(waitUntil(
        [&] {
            const QString now =
                app.property(QStringLiteral("advertiser-page"), QStringLiteral("controller.balance"))
                    .toString();
            return walletValue(now) - walletValue(balanceBefore) == 60.0;
        },
        30000))
        << "the balance reads "
        << qPrintable(app.property(QStringLiteral("advertiser-page"), QStringLiteral("controller.balance"))
                          .toString())
        << ", it read " << qPrintable(balanceBefore);
    // Only for the screenshot: the answer is not looked at, so a hover that does not work fails
    // nothing.
    app.send({{QStringLiteral("do"), QStringLiteral("hover")},
              {QStringLiteral("name"), QStringLiteral("advertiser-balance")}});
    shoot(app, QStringLiteral("9-balance"));
}

// A boost that costs more coins than the account holds: the boost page's "充值"
// opens the coin recharge, the recharge is paid on the checkout page, and back on
// the boost page the same boost goes through, charged on the server.
TEST_F(PaymentsRoadTest, ABoostShortOfCoinsIsBoughtAfterARecharge) {
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("--approve-logins")}));
    AppUnderTest& app = startApp(QStringLiteral("tester"));
    ASSERT_TRUE(app.problem().isEmpty()) << qPrintable(app.problem());
    ASSERT_NO_FATAL_FAILURE(signIn(app));
    const QString me = accountId();
    ASSERT_FALSE(me.isEmpty());

    // The account's own public post, and what its boost costs and leaves.
    QString postId;
    // Finds the demo post by its visibility and the start of its body. The id is needed for the
    // boost's path on the server and for the name of the post's menu button.
    for (const QJsonValue& post :
         server
             ->userGet(QStringLiteral("/v1/users/") + me + QStringLiteral("/posts"))[QStringLiteral("items")]
             .toArray()) {
        if (post[QStringLiteral("visibility")].toString() == QStringLiteral("public") &&
            post[QStringLiteral("body")].toString().startsWith(QStringLiteral("新的一周"))) {
            postId = post[QStringLiteral("id")].toString();
        }
    }
    ASSERT_FALSE(postId.isEmpty()) << "the demo account has no public post";
    const QString boostPath = QStringLiteral("/v1/post-boost/") + postId;
    // Coins with their decimals: the wallet also pays the ad centre's budgets.
    const auto serverBalance = [&] {
        return server->userGet(boostPath)[QStringLiteral("balance")].toString().toDouble();
    };
    // Stays 0 when the server offers no "super" plan of 30 days. The comparison with the balance
    // below then fails too, so a changed catalogue is noticed before any page is opened.
    qint64 superMonth = 0;
    for (const QJsonValue& tier : server->userGet(boostPath)[QStringLiteral("tiers")].toArray()) {
        for (const QJsonValue& plan : tier[QStringLiteral("plans")].toArray()) {
            if (tier[QStringLiteral("id")].toString() == QStringLiteral("super") &&
                plan[QStringLiteral("days")].toInt() == 30) {
                superMonth = plan[QStringLiteral("coins")].toInteger();
            }
        }
    }
    const double before = serverBalance();
    // The whole road depends on this: with enough coins the button would offer the boost at once
    // and the recharge would never be asked for.
    ASSERT_GT(superMonth, before) << "the demo account can pay the boost without a recharge";
    // The post must have no boost order yet, since the end of the test takes the appearance of one
    // as the sign that the purchase arrived, and reads the first as its own.
    ASSERT_TRUE(server->userGet(boostPath)[QStringLiteral("orders")].toArray().isEmpty());

    // The post's "..." in the plaza's "最新发布" (the recommendations leave out one's
    // own posts) → "动态加热"; 超级推荐 for 30 days is short of coins.
    ASSERT_FALSE(openPlaza(app).isEmpty()) << "the plaza did not open";
    ASSERT_TRUE(app.click(QStringLiteral("feed-filter-recommended")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("feed-filter-pick-all"), 10000)) << "no feed picker";
    // The row of the picker switches the plaza to another list with its own name, plaza-feed-all,
    // and the post is then looked for in that one.
    ASSERT_TRUE(app.click(QStringLiteral("feed-filter-pick-all")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("plaza-feed-all"), 20000)) << "the latest posts did not open";
    const QString options = QStringLiteral("post-options-") + postId;
    ASSERT_TRUE(reach(app, QStringLiteral("plaza-feed-all"), options)) << "the own post is not in the plaza";
    ASSERT_TRUE(app.waitShown(QStringLiteral("post-menu-boost"), 10000)) << "the post's menu has no boost";
    ASSERT_TRUE(app.click(QStringLiteral("post-menu-boost")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("post-boost-page"))) << "the boost page did not open";
    ASSERT_TRUE(app.waitShown(QStringLiteral("post-boost-tier-super"), 30000));
    ASSERT_TRUE(app.click(QStringLiteral("post-boost-tier-super")));
    // Selects the plan as well as scrolling to it; the price and the button below answer to this
    // choice.
    ASSERT_TRUE(reach(app, QStringLiteral("post-boost-list"), QStringLiteral("post-boost-plan-30")));
    // The same button has two texts: this one while the coins fall short, and "确认加热" once they
    // suffice. The test reads the page's judgement of the balance from it.
    EXPECT_TRUE(waitUntil(
        [&] {
            return app.property(QStringLiteral("post-boost-pay"), QStringLiteral("text")).toString() ==
                   QStringLiteral("去充值金币");
        },
        20000))
        << "the main button reads "
        << qPrintable(app.property(QStringLiteral("post-boost-pay"), QStringLiteral("text")).toString());
    EXPECT_TRUE(app.text(QStringLiteral("post-boost-detail")).endsWith(QStringLiteral(" 金币，余额不足")))
        << qPrintable(app.text(QStringLiteral("post-boost-detail")));
    shoot(app, QStringLiteral("boost-1-short"));

    // "充值" → 400 元 of coins, paid on the checkout page.
    // The balance panel with "充值" heads the page.
    for (int notch = 0; notch < 20 && !app.shown(QStringLiteral("post-boost-recharge")); ++notch) {
        wheel(app, QStringLiteral("post-boost-list"), 240);
    }
    ASSERT_TRUE(app.waitEnabled(QStringLiteral("post-boost-recharge"))) << "no recharge on the boost page";
    ASSERT_TRUE(app.click(QStringLiteral("post-boost-recharge")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("coin-recharge-page"))) << "the recharge page did not open";
    ASSERT_TRUE(app.waitEnabled(QStringLiteral("coin-recharge-amount"), 20000));
    ASSERT_TRUE(app.click(QStringLiteral("coin-recharge-amount")));
    ASSERT_TRUE(app.typeText(QStringLiteral("400")));
    ASSERT_TRUE(app.waitEnabled(QStringLiteral("coin-recharge-pay")));
    // The same rate as for the preset, ten coins for a yuan: 400 元 give 4,000 coins, shown with a
    // separator.
    EXPECT_TRUE(app.text(QStringLiteral("coin-recharge-estimate")).contains(QStringLiteral("4,000")))
        << qPrintable(app.text(QStringLiteral("coin-recharge-estimate")));
    shoot(app, QStringLiteral("boost-2-recharge"));
    const int linksBefore = static_cast<int>(app.openedLinks().size());
    ASSERT_TRUE(app.click(QStringLiteral("coin-recharge-pay")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("coin-recharge-method:alipay")))
        << "no payment method to choose";
    ASSERT_TRUE(app.click(QStringLiteral("coin-recharge-method:alipay")));
    const QString link = nextCheckoutLink(app, linksBefore);
    ASSERT_FALSE(link.isEmpty()) << "the app opened no checkout page for the coins";
    const QJsonObject recharge = newestOrder(QStringLiteral("/v1/coins/orders"), QStringLiteral("items"));
    // 400 元 in hundredths of a yuan.
    EXPECT_EQ(recharge[QStringLiteral("amountMinor")].toInteger(), 40000);
    EXPECT_EQ(QUrlQuery(QUrl(link)).queryItemValue(QStringLiteral("order")),
              recharge[QStringLiteral("id")].toString());
    ASSERT_EQ(server->payCheckout(link), 200) << "the checkout did not take the payment";
    // The new starting point: the charge of the boost is checked against this value, both on the
    // server and on the page.
    const double recharged = serverBalance();
    EXPECT_EQ(recharged, before + 4000) << "the server did not credit the coins";

    // Back on the boost page, which reads its state again: the boost is paid.
    ASSERT_TRUE(app.click(QStringLiteral("page-back")));
    ASSERT_TRUE(app.waitHidden(QStringLiteral("coin-recharge-page"), 10000));
    ASSERT_TRUE(app.waitShown(QStringLiteral("post-boost-page")));
    // The page was left short of coins, so the changed text shows that it has read the balance
    // again after the recharge page closed. Nothing here presses a refresh.
    EXPECT_TRUE(waitUntil(
        [&] {
            return app.property(QStringLiteral("post-boost-pay"), QStringLiteral("text")).toString() ==
                   QStringLiteral("确认加热");
        },
        30000))
        << "after the recharge the main button reads "
        << qPrintable(app.property(QStringLiteral("post-boost-pay"), QStringLiteral("text")).toString());
    ASSERT_TRUE(app.waitEnabled(QStringLiteral("post-boost-pay")));
    shoot(app, QStringLiteral("boost-3-recharged"));
    ASSERT_TRUE(app.click(QStringLiteral("post-boost-pay")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("post-boost-confirm-pay"), 10000)) << "no boost confirmation";
    shoot(app, QStringLiteral("boost-4-confirm"));
    ASSERT_TRUE(app.click(QStringLiteral("post-boost-confirm-pay")));
    QJsonObject state;
    // The answer is kept outside the lambda so that the checks below read the very state that
    // ended the wait, not a later one.
    EXPECT_TRUE(waitUntil(
        [&] {
            state = server->userGet(boostPath);
            return !state[QStringLiteral("orders")].toArray().isEmpty();
        },
        30000))
        << "the server holds no boost of the post";
    EXPECT_EQ(state[QStringLiteral("active")][QStringLiteral("tier")].toString(), QStringLiteral("super"));
    const QJsonObject order = state[QStringLiteral("orders")].toArray().first().toObject();
    EXPECT_EQ(order[QStringLiteral("days")].toInt(), 30);
    // The order gives its coins as text, while the plan's price came as a number, hence the two
    // ways of reading them. Equal values show that the price seen before the recharge is the one
    // charged.
    EXPECT_EQ(order[QStringLiteral("coins")].toString().toLongLong(), superMonth);
    // Only the price of the boost may be gone: a balance of 4,100 after the recharge and a price
    // of 3,000 would leave 1,100.
    EXPECT_EQ(serverBalance(), recharged - superMonth);
    // The page reads its state again and shows the running boost in its summary.
    EXPECT_TRUE(waitUntil(
        [&] { return walletValue(app.text(QStringLiteral("post-boost-balance"))) == recharged - superMonth; },
        30000))
        << "the balance reads " << qPrintable(app.text(QStringLiteral("post-boost-balance")));
    EXPECT_TRUE(scrollTo(app, QStringLiteral("post-boost-list"), QStringLiteral("post-boost-active")))
        << "the boost page does not show the running boost";
    shoot(app, QStringLiteral("boost-5-bought"));
}

TEST_F(PaymentsRoadTest, MembersShowBadgesAndABadgeOpensTheMembershipPages) {
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("--approve-logins")}));
    AppUnderTest& app = startApp(QStringLiteral("tester"));
    ASSERT_TRUE(app.problem().isEmpty()) << qPrintable(app.problem());
    ASSERT_NO_FATAL_FAILURE(signIn(app));

    // The chat list: a direct chat's row shows the peer's badge exactly when the
    // server gives the peer a paid tier, in that tier.
    const QString chenyuChat = chatNamed(app, QStringLiteral("陈雨"));
    ASSERT_FALSE(chenyuChat.isEmpty()) << "no chat with 陈雨";
    QString chenyu;
    // Both counters must end above 0. Without a paid and an unpaid peer among the rows, one half
    // of the rule would pass without having been tried.
    int members = 0;
    int others = 0;
    for (const QJsonValue& row :
         app.rows(QStringLiteral("chat-list"), {QStringLiteral("chatId"), QStringLiteral("peerId")})) {
        const QString peer = row[QStringLiteral("peerId")].toString();
        const QString badge = QStringLiteral("membership-badge:") + peer;
        // Rows without a peer and rows whose badge item does not exist are passed over, as there
        // is nothing to compare. A badge item can exist and still be hidden, which is the case the
        // check below is for.
        if (peer.isEmpty() || app.find(badge)[QStringLiteral("count")].toInt() == 0) {
            continue;
        }
        // Set only after the skip above, so an id that is still empty after the loop means that
        // her row was missing or had no badge item.
        if (row[QStringLiteral("chatId")].toString() == chenyuChat) {
            chenyu = peer;
        }
        const QString tier = serverTier(peer);
        const bool paid = !tier.isEmpty() && tier != QStringLiteral("free");
        (paid ? members : others) += 1;
        // The badge must be shown exactly when the tier is paid, and its tier is compared only
        // then. For a "plus" peer it has to be shown and say plus; for a "free" peer it has to be
        // hidden, whatever tier it holds.
        EXPECT_TRUE(waitUntil(
            [&] {
                return app.property(badge, QStringLiteral("controller.shown")).toBool() == paid &&
                       (!paid || app.property(badge, QStringLiteral("controller.tier")).toString() == tier);
            },
            20000))
            << "the row of " << qPrintable(peer) << " (" << qPrintable(tier) << ") shows the badge "
            << qPrintable(app.property(badge, QStringLiteral("controller.tier")).toString());
    }
    ASSERT_FALSE(chenyu.isEmpty()) << "陈雨's row has no badge";
    EXPECT_GT(members, 0);
    EXPECT_GT(others, 0) << "no row of someone without a membership to compare with";
    shoot(app, QStringLiteral("1-chat-list"));

    // A group's member list: 周敏 holds Pro.
    const QJsonObject group = groupNamed(QStringLiteral("周末读书会"));
    ASSERT_FALSE(group.isEmpty()) << "the demo group is missing";
    const QString groupId = group[QStringLiteral("id")].toString();
    QString zhouMin;
    // The member is found by handle, because the badge and the member row are named by the id the
    // server gave her.
    for (const QJsonValue& item : server
                                      ->userGet(QStringLiteral("/v1/groups/") + groupId +
                                                QStringLiteral("/members"))[QStringLiteral("items")]
                                      .toArray()) {
        if (item[QStringLiteral("handle")].toString() == QStringLiteral("zhou_min")) {
            zhouMin = item[QStringLiteral("id")].toString();
        }
    }
    ASSERT_FALSE(zhouMin.isEmpty());
    // Makes sure of the demo data first, so that a failure further down speaks of the app's badge
    // and not of a changed tier.
    ASSERT_EQ(serverTier(zhouMin), QStringLiteral("pro"));
    ASSERT_NO_FATAL_FAILURE(openChat(app, chatNamed(app, QStringLiteral("周末读书会"))));
    ASSERT_TRUE(app.click(QStringLiteral("chat-title")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("group-management-page"))) << "the group page did not open";
    // The profile's members tab lists the owner (林晓, Plus) with the badge.
    ASSERT_TRUE(app.waitShown(QStringLiteral("group-profile-tab-members")));
    ASSERT_TRUE(app.click(QStringLiteral("group-profile-tab-members")));
    const QString me = QStringLiteral("membership-badge:") + groupOwner(groupId);
    // The wait runs only when the row was brought into view; if scrolling fails, the expectation
    // fails at once instead of after another 20 seconds.
    EXPECT_TRUE(scrollTo(app, QStringLiteral("group-management-page"), me) &&
                waitUntil(
                    [&] {
                        return app.property(me, QStringLiteral("controller.tier")).toString() ==
                               QStringLiteral("plus");
                    },
                    20000))
        << "the owner's row shows no Plus badge";
    shoot(app, QStringLiteral("2-group-profile"));
    // The whole member list ("编辑" → "管理员" → "添加管理员").
    ASSERT_TRUE(app.waitEnabled(QStringLiteral("group-edit")));
    ASSERT_TRUE(app.click(QStringLiteral("group-edit")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("group-editor-page"))) << "the editor did not open";
    ASSERT_TRUE(reach(app, QStringLiteral("group-editor-page"), QStringLiteral("group-editor-admins")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("group-add-admin")));
    ASSERT_TRUE(app.click(QStringLiteral("group-add-admin")));
    // The search field tells that the full member list is open. The scrolling below uses the name
    // group-management-page, as it did for the profile, so it must not start before this list is
    // there.
    ASSERT_TRUE(app.waitShown(QStringLiteral("group-member-search")));
    ASSERT_TRUE(
        scrollTo(app, QStringLiteral("group-management-page"), QStringLiteral("group-member-") + zhouMin))
        << "the members list lacks 周敏";
    const QString zhouBadge = QStringLiteral("membership-badge:") + zhouMin;
    // Asks for the badge to be on screen as well, because it is clicked next.
    EXPECT_TRUE(waitUntil(
        [&] {
            return app.shown(zhouBadge) &&
                   app.property(zhouBadge, QStringLiteral("controller.tier")).toString() ==
                       QStringLiteral("pro");
        },
        20000))
        << "周敏's member row shows no Pro badge";
    shoot(app, QStringLiteral("3-group-members"));

    // A tap on the badge opens the member's pass sheet; "一键开通" there the membership
    // centre with its showcase (identity card, tier selector, perks).
    ASSERT_TRUE(app.click(zhouBadge));
    ASSERT_TRUE(app.waitShown(QStringLiteral("membership-pass-sheet"), 30000)) << "the badge opened no sheet";
    EXPECT_TRUE(app.text(QStringLiteral("membership-pass-tier")).contains(QStringLiteral("Pro")))
        << qPrintable(app.text(QStringLiteral("membership-pass-tier")));
    shoot(app, QStringLiteral("4-pass-sheet"));
    ASSERT_TRUE(app.waitEnabled(QStringLiteral("membership-pass-open")));
    ASSERT_TRUE(app.click(QStringLiteral("membership-pass-open")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("membership-page"))) << "the membership centre did not open";
    ASSERT_TRUE(app.waitShown(QStringLiteral("membership-identity-card")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("membership-tier-selector")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("membership-tier:pro")));
    shoot(app, QStringLiteral("5-centre"));

    // At the foot of the centre, "会员等级对比" opens the comparison of the paid tiers.
    ASSERT_TRUE(reach(app, QStringLiteral("membership-page"), QStringLiteral("membership-comparison-row")))
        << "the centre does not scroll to its comparison row";
    shoot(app, QStringLiteral("6-centre-foot"));
    ASSERT_TRUE(app.waitShown(QStringLiteral("membership-comparison-page"))) << "the comparison did not open";
    ASSERT_TRUE(app.waitShown(QStringLiteral("membership-comparison-table")));
    // The expected number of columns comes from the server's catalogue, leaving out "free", so the
    // check follows the catalogue when tiers are added or removed.
    int paid = 0;
    for (const QJsonValue& tier :
         server->userGet(QStringLiteral("/v1/membership/catalog"))[QStringLiteral("tiers")].toArray()) {
        paid += tier[QStringLiteral("id")].toString() != QStringLiteral("free") ? 1 : 0;
    }
    ASSERT_GT(paid, 0);
    // Runs one column past the last on purpose. With 3 paid tiers, columns 0 to 2 must exist and
    // column 3 must not, which catches a missing tier as well as an extra one.
    for (int column = 0; column <= paid; ++column) {
        const QString head = QStringLiteral("membership-comparison-tier:") + QString::number(column);
        EXPECT_EQ(app.find(head)[QStringLiteral("count")].toInt() > 0, column < paid)
            << "column " << column << " of " << paid << " paid tiers";
    }
    shoot(app, QStringLiteral("7-comparison"));
}

}  // namespace
}  // namespace corvena::testing
