// Recharging coins against the local test server: the amount entry and its range, the
// request kept as a draft until the server answered (across a restart, with its key),
// and the order operations.
#include "core/payments/coin_recharge.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QUrlQuery>
#include <algorithm>
#include <functional>

#include "ui/coins/coin_recharge_state.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/navigator.h"
#include "ui/membership/membership_badge_fixture.h"
#include "ui/shell/routes.h"

namespace corvena::apitest {
namespace {

using payments::Json;
using ui::CoinRechargeState;

// Given both to the server as its checkout host and to the page as the gateway it expects, so the
// two agree.
const QString kGateway = QStringLiteral("pay.checkout.test");

TEST(CoinRechargeAmountTest, ReadsYuanAsFen) {
    // An empty fen means the text is refused. That differs from "0", which reads as 0 and is left
    // to the range check.
    struct Case {
        const char* text;
        std::optional<long long> fen;
    };
    // Accepted are one to nine whole digits without a needless leading zero, then optionally a
    // point with one or two decimals: "6.5" gives 650. Signs, spaces, a full-width digit and a
    // tenth whole digit are refused.
    const Case cases[] = {
        {"6", 600},         {"6.5", 650}, {"6.50", 650},
        {"0.05", 5},        {"0", 0},     {"999999999.99", 99999999999LL},
        {"06", {}},         {"6.", {}},   {".5", {}},
        {"6.555", {}},      {"-6", {}},   {"+6", {}},
        {"1000000000", {}}, {"6a", {}},   {"6 5", {}},
        {" 6", {}},         {"", {}},     {"６", {}},
    };
    for (const Case& c : cases) {
        const auto fen = payments::rechargeMinor(QString::fromUtf8(c.text));
        // Asserted, not just expected, because the lines below read both optionals.
        ASSERT_EQ(fen.has_value(), c.fen.has_value()) << c.text;
        if (fen) {
            EXPECT_EQ(*fen, BigInt(*c.fen)) << c.text;
        }
    }
    // One limit is a string and the other a number; both forms must be read.
    const Json config = {{"minMinor", "100"}, {"maxMinor", 500000}};
    // Both ends belong to the range: 100 and 500000 pass, 99 and 500001 do not.
    EXPECT_TRUE(payments::rechargeInRange(BigInt(100), config));
    EXPECT_TRUE(payments::rechargeInRange(BigInt(500000), config));
    EXPECT_FALSE(payments::rechargeInRange(BigInt(99), config));
    EXPECT_FALSE(payments::rechargeInRange(BigInt(500001), config));
    EXPECT_FALSE(payments::rechargeInRange(std::nullopt, config));
    // Without an upper limit no amount is in range, so incomplete rules cannot let a payment
    // through.
    EXPECT_FALSE(payments::rechargeInRange(BigInt(100), Json{{"minMinor", 100}}));
    EXPECT_EQ(payments::rechargeRangeMessage(config),
              QStringLiteral("充值范围 ¥1.00—¥5000.00，最多两位小数"));
    EXPECT_EQ(payments::rechargeMajor(Json(5)), QStringLiteral("0.05"));
    // An unreadable amount is shown as zero and raises no error.
    EXPECT_EQ(payments::rechargeMajor(Json("oops")), QStringLiteral("0.00"));
}

// Adds the coin rules, the recharge pages and a record of opened addresses to the badge fixture.
// The preferences outlive the pages, so clearing pages and opening a new one stands for a restart.
class CoinRechargeTest : public MembershipBadgeTest {
protected:
    void SetUp() override {
        MembershipBadgeTest::SetUp();
        server->state().setCheckoutHost(kGateway);
        // Limits and presets mix numbers with strings, and two presets are unusable, so the page's
        // reading of the rules is tested too. At 10 coins per yuan, 600 fen bring 60 coins and a
        // bonus of 5.
        server->state().setCoinConfig(Json{
            {"enabled", true},
            {"methods", {{{"id", "alipay"}, {"name", "支付宝"}}, {{"id", "wxpay"}, {"name", "微信支付"}}}},
            {"coinsPerCny", 10},
            {"bonus", {{"600", 5}}},
            {"minMinor", 100},
            {"maxMinor", "500000"},
            {"presetsMinor", {600, "3000", 0, "x"}},
            {"revision", 7}});
    }
    void TearDown() override {
        // The pages point to the notice and the preferences and call back into this fixture, so
        // they are destroyed first.
        pages.clear();
        MembershipBadgeTest::TearDown();
    }
    // The fixture owns the page. The reference stays good when more pages are added, since only
    // the pointers move, but ends with pages.clear().
    CoinRechargeState& openPage() {
        CoinRechargeState::Services services;
        services.openUrl = [this](const QUrl& url) {
            opened.push_back(url);
            return true;
        };
        services.gatewayHost = kGateway;
        services.clock = clock;
        services.notice = &notice;
        pages.push_back(std::make_unique<CoinRechargeState>(repo->client(), *preferences,
                                                            repo->cacheNamespace(), services));
        CoinRechargeState& page = *pages.back();
        // Expected rather than asserted, because ASSERT macros need a function that returns void.
        // Tests therefore start with the opening load finished.
        EXPECT_TRUE(waitUntil([&] { return !page.loading() && !page.loadInFlight(); }));
        return page;
    }
    // Waits for the operation and for a list or rules load that may go with it. It returns at once
    // if nothing has begun, so start the operation first. A failed ASSERT leaves only this helper,
    // not the test.
    static void settle(CoinRechargeState& page) {
        ASSERT_TRUE(waitUntil([&] { return !page.busy() && !page.loadInFlight(); }));
    }
    // Pays the amount in use with the method, through the method sheet.
    static void payWith(CoinRechargeState& page, const QString& method) {
        // The amount must already be in range, otherwise no sheet appears and the wait below
        // fails.
        page.pay();
        ASSERT_TRUE(waitUntil([&] { return !page.methodSheet().isEmpty(); }));
        // The payment goes on (busy) once the sheet's answer arrives; a quick
        // answer may end it before the next look, so every change is watched.
        bool wentOn = false;
        // Connected before the method is chosen, so the first change cannot be missed.
        const QMetaObject::Connection watching =
            QObject::connect(&page, &CoinRechargeState::changed, [&] { wentOn = wentOn || page.busy(); });
        page.chooseMethod(method);
        const bool ended = waitUntil([&] { return wentOn && !page.busy(); });
        // The slot refers to locals of this function, so it is disconnected before the assertion
        // below, which may return early.
        QObject::disconnect(watching);
        ASSERT_TRUE(ended);
        settle(page);
    }
    // Bodies of the creation requests in log order. The exact path leaves out queries and
    // cancellations of single orders. A body that is not JSON gives a discarded value and no
    // exception.
    std::vector<Json> creations() const {
        std::vector<Json> bodies;
        for (const auto& request : server->log().all()) {
            if (request.method == "POST" && request.path == QLatin1String("/v1/coins/orders")) {
                bodies.push_back(Json::parse(request.body.toStdString(), nullptr, false));
            }
        }
        return bodies;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc());
    ui::AppNotice notice{std::make_shared<ManualTimers>()};
    // Addresses the page handed over to be opened; empty means no payment page was reached.
    std::vector<QUrl> opened;
    std::vector<std::unique_ptr<CoinRechargeState>> pages;
};

// The route every recharge entry takes (the wallet's, the boost page's, the advertiser's):
// the account's page on the navigator, its draft under the repository's cache namespace,
// closed by its own back.
TEST_F(CoinRechargeTest, TheRouteOpensTheAccountsPageAndItsBackClosesIt) {
    ui::Navigator navigator;
    ui::PaymentRoutesServices services = paymentRoutes(navigator, notice, kGateway, opened);
    // The cast gives null for a page of another type as well as for no page at all, so the
    // assertion below covers both.
    auto* page = qobject_cast<CoinRechargeState*>(ui::openCoinRecharge(services, repo.get()));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(navigator.depth(), 1);
    EXPECT_EQ(navigator.topController(), page);
    EXPECT_EQ(page->draftKey(), "coin.recharge." + repo->cacheNamespace().toStdString());
    ASSERT_TRUE(waitUntil([&] { return page->hasConfig() && !page->loadInFlight(); }));
    page->leave();
    // After leave() the page is no longer on the navigator, so its pointer is not used again.
    EXPECT_EQ(navigator.depth(), 0);

    services.navigator = nullptr;
    EXPECT_EQ(ui::openCoinRecharge(services, repo.get()), nullptr) << "no page without a navigator";
}

TEST_F(CoinRechargeTest, ShowsTheRulesAndTheCoinsAnAmountBrings) {
    CoinRechargeState& page = openPage();
    ASSERT_TRUE(page.hasConfig());
    EXPECT_EQ(page.rateLine(), QStringLiteral("¥1 = 10 金币 · ¥1.00 起充"));
    auto* presets = page.presets();
    ASSERT_EQ(presets->count(), 2) << "unreadable and empty presets are dropped";
    EXPECT_EQ(presets->get(0).value("label").toString(), QStringLiteral("¥6.00"));
    EXPECT_EQ(presets->get(0).value("coins").toString(), QStringLiteral("60.00 金币"))
        << "tiles show no bonus";
    page.selectPreset(0);
    // 6 yuan at 10 coins make 60, and the bonus for exactly 600 fen adds 5.
    EXPECT_EQ(page.estimate(), QStringLiteral("65.00 金币"));
    // The amount reader refuses spaces, so the page has to trim them first. 12.5 yuan give 125
    // coins, with no bonus for 1250 fen.
    page.setAmountText(QStringLiteral(" 12.5 "));
    EXPECT_FALSE(presets->get(0).value("selected").toBool()) << "typing deselects the preset";
    EXPECT_EQ(page.estimate(), QStringLiteral("125.00 金币"));
    page.setAmountText(QStringLiteral("12.555"));
    EXPECT_EQ(page.estimate(), QStringLiteral("— 金币"));
    // An unreadable amount stops the payment before the method sheet and shows the range instead.
    page.pay();
    EXPECT_EQ(notice.text(), QStringLiteral("充值范围 ¥1.00—¥5000.00，最多两位小数"));
    EXPECT_TRUE(page.methodSheet().isEmpty());
    EXPECT_EQ(page.payLabel(), QStringLiteral("确认充值"));
}

TEST_F(CoinRechargeTest, ALostCreationIsResumedWithTheSameKeyAfterARestart) {
    CoinRechargeState& first = openPage();
    first.selectPreset(0);
    // No use count is given, so the fault lasts until clearFaults(). With the connection dropped,
    // the page cannot tell whether an order was made.
    server->addFault(
        {.method = "POST", .pathPattern = QStringLiteral("/v1/coins/orders"), .dropConnection = true});
    payWith(first, QStringLiteral("alipay"));
    EXPECT_EQ(notice.text(), QStringLiteral("充值结果暂未确认，请恢复原请求或查询订单，请勿重复付款"));
    const Json stored = preferences->value(first.draftKey()).value_or(Json());
    ASSERT_TRUE(stored.is_object());
    // The signature joins the revision, the amount in fen and the method. It tells whether a later
    // payment is the same request as the draft.
    EXPECT_EQ(stored["signature"], "7:600:alipay");
    EXPECT_EQ(stored["amountMajor"], "6.00");
    EXPECT_EQ(stored["method"], "alipay");
    EXPECT_EQ(stored["revision"], 7);
    // Kept to compare with the key of each creation the server logged, before and after the
    // restart.
    const std::string key = stored["idempotencyKey"].get<std::string>();
    EXPECT_EQ(key.rfind("coins_", 0), 0U);
    EXPECT_EQ(first.draftKey(), "coin.recharge." + repo->cacheNamespace().toStdString());
    server->clearFaults();

    // Another request is refused while the draft waits; the same one reuses its key.
    pages.clear();
    // A new page over the same preferences; it must find the draft the first one left.
    CoinRechargeState& again = openPage();
    EXPECT_TRUE(again.hasDraft());
    // 7 yuan would make the signature 7:700:alipay, which is not the draft's 7:600:alipay, so the
    // page must refuse it.
    again.setAmountText(QStringLiteral("7"));
    again.pay();
    ASSERT_TRUE(waitUntil([&] { return !again.methodSheet().isEmpty(); }));
    again.chooseMethod(QStringLiteral("alipay"));
    // payWith() does not fit here, so the test waits for the notice. Settling alone could return
    // before the payment went on.
    EXPECT_TRUE(waitUntil(
        [&] { return notice.text() == QStringLiteral("有一笔结果待确认的充值，请先恢复原充值请求"); }));
    settle(again);
    EXPECT_TRUE(opened.empty());

    again.resumeDraft();
    // The address is waited for first, since settle() could return before the resumed request has
    // begun.
    ASSERT_TRUE(waitUntil([&] { return !opened.empty(); }));
    settle(again);
    EXPECT_FALSE(again.hasDraft());
    EXPECT_FALSE(preferences->contains(again.draftKey()));
    // The signature is for the page's own comparison and is not sent; the key is what lets the
    // server recognise the repeated request.
    for (const Json& body : creations()) {
        EXPECT_EQ(body["idempotencyKey"], key);
        EXPECT_FALSE(body.contains("signature"));
    }
    EXPECT_EQ(server->state().coinOrders(meId).size(), 1U) << "one order for one key";
    // The payment address names its order in the query, which ties the opened page to the row in
    // the list.
    const QString orderId = QUrlQuery(opened.back()).queryItemValue(QStringLiteral("order"));
    ASSERT_EQ(again.orders()->count(), 1);
    EXPECT_EQ(again.orders()->get(0).value("orderId").toString(), orderId);
    EXPECT_EQ(again.orders()->get(0).value("title").toString(), QStringLiteral("¥6.00 · 60.00 金币"));
}

TEST_F(CoinRechargeTest, ChangedRulesDropTheDraftOtherConflictsKeepIt) {
    CoinRechargeState& page = openPage();
    page.setAmountText(QStringLiteral("6"));
    // A conflict that says nothing about changed rules: its message is shown as it came and the
    // draft stays.
    server->addFault({.method = "POST",
                      .pathPattern = QStringLiteral("/v1/coins/orders"),
                      .uses = 1,
                      .status = 409,
                      .body = QByteArray(R"({"message":"订单处理中"})")});
    payWith(page, QStringLiteral("wxpay"));
    EXPECT_EQ(notice.text(), QStringLiteral("订单处理中"));
    EXPECT_TRUE(page.hasDraft());

    // Only the revision changes, so the draft, which still carries 7, no longer matches rules that
    // are otherwise the same.
    server->state().setCoinConfig([&] {
        Json config = server->state().coinConfig();
        config["revision"] = 8;
        return config;
    }());
    page.resumeDraft();
    ASSERT_TRUE(
        waitUntil([&] { return notice.text() == QStringLiteral("充值规则已更新，请刷新后重新确认"); }));
    settle(page);
    EXPECT_FALSE(page.hasDraft());
    EXPECT_FALSE(preferences->contains(page.draftKey()));
    // The amount is not typed again: the page kept "6" while it dropped the draft and loaded
    // revision 8.
    payWith(page, QStringLiteral("wxpay"));
    // Neither the conflict nor the refused resume opened an address, so this is the first.
    ASSERT_EQ(opened.size(), 1U) << "the reloaded rules make a new request";
    EXPECT_EQ(creations().back()["revision"], 8);
}

TEST_F(CoinRechargeTest, OrdersAreQueriedContinuedAndCancelled) {
    // Two different keys, since a repeated key would give back the same order.
    const Json waiting = server->state().createCoinOrder(
        meId, Json{{"amountMajor", "30.00"}, {"method", "alipay"}, {"idempotencyKey", "coins_a"}});
    const Json paidLater = server->state().createCoinOrder(
        meId, Json{{"amountMajor", "6.00"}, {"method", "alipay"}, {"idempotencyKey", "coins_b"}});
    CoinRechargeState& page = openPage();
    ASSERT_EQ(page.orders()->count(), 2);
    // Looks the row up by order id at each use, because the list may be reloaded between steps.
    // Gives -1 when the order is not listed.
    const auto rowOf = [&](const Json& order) {
        for (int row = 0; row < page.orders()->count(); ++row) {
            if (page.orders()->get(row).value("orderId").toString().toStdString() == order["id"]) {
                return row;
            }
        }
        return -1;
    };
    page.orderAction(rowOf(paidLater), QStringLiteral("query"));
    settle(page);
    EXPECT_EQ(notice.text(), QStringLiteral("尚未确认付款，可稍后重新查询"));
    page.orderAction(rowOf(waiting), QStringLiteral("continue"));
    settle(page);
    ASSERT_EQ(opened.size(), 1U);
    // Continuing opens the address of the existing order and makes no new one.
    EXPECT_EQ(QUrlQuery(opened[0]).queryItemValue(QStringLiteral("order")).toStdString(), waiting["id"]);

    // Paid on the server without the page being told; coming back to the foreground must make it
    // ask again.
    ASSERT_TRUE(server->state().payOrder(QString::fromStdString(paidLater["id"].get<std::string>())));
    page.setLifecycleState(AppLifecycle::State::resumed);
    settle(page);
    EXPECT_EQ(page.orders()->get(rowOf(paidLater)).value("status").toString(), QStringLiteral("已到账"));
    // 6.00 yuan at 10 coins. The order of 30.00 is still unpaid and adds nothing.
    EXPECT_EQ(server->state().rechargedCoins(meId), 60);

    page.orderAction(rowOf(waiting), QStringLiteral("cancel"));
    settle(page);
    EXPECT_EQ(notice.text(), QStringLiteral("未付款订单已取消"));
    EXPECT_EQ(page.orders()->get(rowOf(waiting)).value("status").toString(), QStringLiteral("已取消"));
}

// A page closed during each of its waits: the late answer touches nothing of the freed page
// (the sanitizers watch), nothing is left waiting (the account's client is let go), and a
// draft whose answer was not seen stays for the next opening.
TEST_F(CoinRechargeTest, APageClosedDuringAWaitLeavesNothingWaitingAndKeepsItsDraft) {
    // The only order of the account, so the cases can act on row 0.
    const Json order = server->state().createCoinOrder(
        meId, Json{{"amountMajor", "30.00"}, {"method", "alipay"}, {"idempotencyKey", "coins_q"}});
    const QString orderPath = QStringLiteral("/v1/coins/orders/") + QString::fromStdString(order["id"]);
    struct Case {
        const char* name;
        QByteArray method;  // the request answered late; empty: a question to the user
        QString path;
        std::function<void(CoinRechargeState&)> start;
        bool draftKept;
    };
    const Case cases[] = {
        {"order query", "GET", orderPath,
         [](CoinRechargeState& page) { page.orderAction(0, QStringLiteral("query")); }, false},
        {"order cancel", "POST", orderPath + QStringLiteral("/cancel"),
         [](CoinRechargeState& page) { page.orderAction(0, QStringLiteral("cancel")); }, false},
        {"reload", "GET", QStringLiteral("/v1/coins/config"), [](CoinRechargeState& page) { page.reload(); },
         false},
        {"order creation", "POST", QStringLiteral("/v1/coins/orders"),
         [](CoinRechargeState& page) {
             // By the time this request is on its way the draft has been stored, so closing the
             // page must leave it behind.
             page.selectPreset(0);
             page.pay();
             ASSERT_TRUE(waitUntil([&] { return !page.methodSheet().isEmpty(); }));
             page.chooseMethod(QStringLiteral("alipay"));
         },
         true},
        {"method sheet",
         {},
         {},
         [](CoinRechargeState& page) {
             // Closed while the sheet still asks: no method was chosen, so there is no request to
             // keep as a draft.
             page.selectPreset(0);
             page.pay();
             ASSERT_TRUE(waitUntil([&] { return !page.methodSheet().isEmpty(); }));
         },
         false},
    };
    // The owners of the account's client. A coroutine left waiting would keep its share and show
    // up in this count.
    const auto holders = [&] { return repo->client().use_count(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoinRechargeState& page = openPage();
        // The page's own hold and the repository's requests now; never more once it went.
        const long idle = holders() - 1;
        const std::string key = page.draftKey();
        if (!c.method.isEmpty()) {
            // The delay keeps the answer back long enough for the page to be closed first. The
            // pattern is a regular expression, so the path is escaped to match literally.
            server->addFault({.method = c.method,
                              .pathPattern = QRegularExpression::escape(c.path),
                              .delay = std::chrono::milliseconds(200)});
        }
        // Opening the page already sent requests, the rules among them. Counting from here keeps
        // the reload case from taking that earlier one for its own.
        const auto seen = server->log().all().size();
        c.start(page);
        if (!c.method.isEmpty()) {
            // The page is closed only once the server has the request, so the wait being cut short
            // is the one for the answer.
            ASSERT_TRUE(waitUntil([&] {
                const auto all = server->log().all();
                return std::any_of(all.begin() + qsizetype(seen), all.end(), [&](const auto& request) {
                    return request.method == c.method && request.path == c.path;
                });
            }));
        }
        pages.clear();
        // Polled, because a pending request may let go of the client only some time after the page
        // is gone.
        EXPECT_TRUE(waitUntil([&] { return holders() <= idle; }));
        server->clearFaults();
        // A late answer, whenever it comes, takes nothing away.
        EXPECT_EQ(preferences->contains(key), c.draftKept);
        // Removes the kept draft so the next case starts without one. remove() stands first so
        // that it runs in all cases; its result matters only where a draft was expected.
        ASSERT_TRUE(preferences->remove(key) || !c.draftKept);
    }
}

}  // namespace
}  // namespace corvena::apitest
