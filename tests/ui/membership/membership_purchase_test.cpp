// Buying a membership against the local test server, which plays the checkout: the
// link the app opens, the order created once per purchase intent, the timed checks,
// the success told once, and the receipts kept across pages.
#include <gtest/gtest.h>

#include <QUrlQuery>

#include "core/payments/checkout_links.h"
#include "core/payments/membership_orders.h"
#include "core/payments/membership_receipts.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/navigator.h"
#include "ui/kit/quiet_task.h"
#include "ui/membership/membership_badge_fixture.h"
#include "ui/membership/membership_orders_state.h"
#include "ui/membership/membership_page_state.h"
#include "ui/membership/membership_routes.h"
#include "ui/membership/membership_showcase_state.h"
#include "ui/membership/payment_method_choice.h"
#include "ui/shell/routes.h"

namespace corvena::apitest {
namespace {

using payments::acceptedCheckoutLink;
using payments::CheckoutKind;
using payments::Json;
using ui::MembershipPageState;

// SetUp gives this host to the test server as its checkout host and openPage gives it to the page
// as gatewayHost, so the two agree. If they differed, the page would refuse the server's own
// links.
const QString kGateway = QStringLiteral("pay.checkout.test");

// Runs each link through both checkout kinds. The rows agree except for port 8443, which coins
// accept and membership refuses. Host case and an explicit 443 make no difference, while plain
// http, a user name in the link, a longer host and another path are refused for both.
TEST(CheckoutLinkTest, AcceptsOnlyTheGatewaysCheckoutPage) {
    struct Case {
        const char* link;
        bool membership;
        bool coins;
    };
    const Case cases[] = {
        {"https://pay.checkout.test/submit.php?order=1&sign=x", true, true},
        {"https://PAY.checkout.test/submit.php#top", true, true},
        {"https://pay.checkout.test:443/submit.php", true, true},
        {"https://pay.checkout.test:8443/submit.php", false, true},
        {"http://pay.checkout.test/submit.php", false, false},
        {"https://evil.test/submit.php", false, false},
        {"https://pay.checkout.test.evil.test/submit.php", false, false},
        {"https://user@pay.checkout.test/submit.php", false, false},
        {"https://user:pw@pay.checkout.test/submit.php", false, false},
        {"https://pay.checkout.test/submit.php/", false, false},
        {"https://pay.checkout.test/pay/submit.php", false, false},
        {"https://pay.checkout.test/", false, false},
        {"javascript:alert(1)", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        const QString link = QString::fromUtf8(c.link);
        EXPECT_EQ(acceptedCheckoutLink(link, kGateway, CheckoutKind::membership).has_value(), c.membership)
            << c.link;
        EXPECT_EQ(acceptedCheckoutLink(link, kGateway, CheckoutKind::coins).has_value(), c.coins) << c.link;
    }
    // The link is one the first rows would accept. With an empty gateway there is no host to
    // match, so the answer must be a refusal rather than "any host".
    EXPECT_FALSE(acceptedCheckoutLink(QStringLiteral("https://pay.checkout.test/submit.php"), QString(),
                                      CheckoutKind::membership));
}

TEST(CheckoutLinkTest, AGatewayOnThisMachineMayNameItsPort) {
    struct Case {
        const char* gateway;
        const char* link;
        bool accepted;
    };
    const Case cases[] = {
        {"127.0.0.1", "https://127.0.0.1:8443/submit.php?order=1", true},
        {"localhost", "https://LOCALHOST:8443/submit.php?order=1", true},
        {"::1", "https://[::1]:8443/submit.php?order=1", true},
        {"127.0.0.1", "http://127.0.0.1:8443/submit.php?order=1", false},
        {"127.0.0.1", "https://127.0.0.2:8443/submit.php?order=1", false},
        {"127.0.0.1", "https://127.0.0.1:8443/other.php", false},
        {"pay.checkout.test", "https://pay.checkout.test:8443/submit.php", false},
        {"10.0.0.1", "https://10.0.0.1:8443/submit.php", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(acceptedCheckoutLink(QString::fromUtf8(c.link), QString::fromUtf8(c.gateway),
                                       CheckoutKind::membership)
                      .has_value(),
                  c.accepted)
            << c.gateway << " " << c.link;
    }
}

// Records the links the page opens in the browser; paying one is what the checkout
// page's button does.
struct FakeBrowser {
    // Links are added before the result is answered, so one that failed to open is in here too.
    std::vector<QUrl> opened;
    // Answered by the openUrl service. Set to false, the page is told that the browser did not
    // open, though the link is still recorded.
    bool works = true;
    // Reads the order's id back out of the latest link: ".../submit.php?order=7&sign=x" gives "7".
    // Empty when nothing was opened.
    QString lastOrder() const {
        return opened.empty() ? QString() : QUrlQuery(opened.back()).queryItemValue(QStringLiteral("order"));
    }
};

// Puts a purchase page in front of the test server with a manual clock and manual timers, so a
// timed check runs when a test fires it and not because real time went by. The usual order is
// openPage, buy, payOrder on the server, then runTimedCheck or paymentReturned, and closeSuccess
// before settle.
class MembershipPurchaseTest : public MembershipBadgeTest {
protected:
    // The base goes first, since the lines after it already use the server. The catalogue has to
    // be in place before openPage, whose first load reads it.
    void SetUp() override {
        MembershipBadgeTest::SetUp();
        server->state().setCheckoutHost(kGateway);
        // Prices are in minor units: 1990 is shown as 19.90 元. The monthly price alone carries a
        // coin bonus, and tests that look for 100 coins depend on it.
        Json monthly = {{"periodCode", "month"}, {"enabled", true},    {"priceMinor", 1990},
                        {"currency", "CNY"},     {"durationDays", 30}, {"coinBonus", 100}};
        Json yearly = {{"periodCode", "year"},
                       {"enabled", true},
                       {"priceMinor", 19900},
                       {"currency", "CNY"},
                       {"durationDays", 365}};
        // Two shapes of paid tier on purpose: plus lists its prices by period, while pro_x has one
        // price on the tier itself and no period code.
        server->state().setMembershipCatalog(Json::array(
            {{{"id", "free"}, {"displayName", "免费"}, {"enabled", true}},
             {{"id", "plus"}, {"displayName", "Plus"}, {"enabled", true}, {"prices", {monthly, yearly}}},
             {{"id", "pro_x"},
              {"displayName", "Pro X"},
              {"enabled", true},
              {"priceMinor", 9990},
              {"currency", "CNY"},
              {"durationDays", 30}}}));
    }
    // The pages were built on the repo and hold lambdas and pointers into this fixture, so they go
    // before the base takes its own parts down.
    void TearDown() override {
        pages.clear();
        MembershipBadgeTest::TearDown();
    }

    // Opens a page and waits for its first load. The wait also ends once a success text shows,
    // even with the refresh still running, so a page that starts with a paid order can come back
    // with its success open. The checks are EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    MembershipPageState& openPage() {
        MembershipPageState::Services services;
        services.openUrl = [this](const QUrl& url) {
            browser.opened.push_back(url);
            return browser.works;
        };
        services.gatewayHost = kGateway;
        services.clock = clock;
        services.timers = timers;
        services.notice = &notice;
        // Reads the member at each call, so a test can change onTop after the page was opened.
        services.onTop = [this] { return onTop; };
        services.copyText = [this](const QString& text) { copied.push_back(text); };
        // Held by pointer so that the reference given to the test stays valid when a second page
        // makes the vector grow.
        pages.push_back(std::make_unique<MembershipPageState>(*repo, services));
        MembershipPageState& page = *pages.back();
        EXPECT_TRUE(waitUntil(
            [&] { return (!page.refreshing() && !page.loading()) || !page.successText().isEmpty(); }));
        return page;
    }
    // Waits until no refresh and no purchase work is running. A failed ASSERT in here leaves this
    // helper only; the calling test goes on with its next line.
    static void settle(MembershipPageState& page) {
        ASSERT_TRUE(waitUntil([&] { return !page.refreshing() && !page.busy(); }));
    }
    // With a null period the periodCode key is left out altogether, which is how an offer such as
    // pro_x's looks. The price is 1990 whatever the tier, and no coin bonus is named.
    static Json offer(const char* tier, const char* period) {
        Json plus = {{"id", tier}, {"displayName", tier}, {"priceMinor", 1990}, {"currency", "CNY"}};
        if (period != nullptr) {
            plus["periodCode"] = period;
        }
        return plus;
    }
    // Buys through the confirmation and the method dialog; answers the order's id.
    QString buy(MembershipPageState& page, Json chosen, int methodRow = 0) {
        // The purchase is started and left waiting on its dialogs. The confirmation is read on the
        // next line without a wait, so confirmPurchase has to fill it before it first suspends.
        ui::detachQuietly(&page, page.confirmPurchase(std::move(chosen)), "test purchase");
        EXPECT_FALSE(page.confirmation().isEmpty());
        page.answerConfirmation(true);
        EXPECT_TRUE(waitUntil([&] { return page.methodChoice() != nullptr; }));
        // Counted before the method is chosen, so that the end can tell whether this purchase
        // opened a link. Without it, a failed second purchase would answer the first one's order
        // id.
        const std::size_t before = browser.opened.size();
        // Row 0 is alipay, as the "plus:month:alipay" keys in the tests show; row 1 is another
        // method.
        static_cast<ui::PaymentMethodChoiceState*>(page.methodChoice())->choose(methodRow);
        // The purchase goes on (busy) once the dialog is gone.
        EXPECT_TRUE(waitUntil([&] { return page.methodChoice() == nullptr; }));
        EXPECT_TRUE(waitUntil([&] { return !page.busy(); }));
        settle(page);
        // Empty means no link was handed over. A browser that refused the link still gives an id,
        // because FakeBrowser records it first.
        return browser.opened.size() > before ? browser.lastOrder() : QString();
    }
    // Lets the armed five-second check run.
    static void runTimedCheck(MembershipPageState& page, ManualTimers& timers) {
        // Checked first because firing with nothing armed would only show up later, as a wait that
        // runs out.
        ASSERT_TRUE(page.checkScheduled());
        const int before = page.remainingChecks();
        // Fires the timers of the check delay and no others. The count taken before it then has to
        // fall, which proves that a check was really spent.
        timers.fireOnly(MembershipPageState::kCheckDelay);
        ASSERT_TRUE(waitUntil([&] { return page.remainingChecks() < before; }));
        // A check that finds a paid order may show its success before the refresh ends, so either
        // one ends the wait. Callers settle afterwards when they need the page at rest.
        ASSERT_TRUE(waitUntil([&] { return !page.refreshing() || !page.successText().isEmpty(); }));
    }
    // Reads a receipt list straight from the preferences, past the page, under
    // "membership.pending." or "membership.acknowledged." plus the account's id. Nothing stored
    // gives a null value, which is not equal to the empty array of a list that was written and
    // emptied.
    Json stored(const char* list) const {
        return preferences->value(std::string("membership.") + list + "." + meId.toStdString())
            .value_or(Json());
    }
    // Collects the idempotency key of each order POST in the server's log, in the order they came.
    // Requests whose answer was dropped are included, which is what lets the retry test compare
    // them. A body without a key gives an empty string.
    std::vector<QString> orderKeysSent() const {
        std::vector<QString> keys;
        for (const auto& request : server->log().all()) {
            if (request.method == "POST" && request.path == QLatin1String("/v1/membership/orders")) {
                const Json body = Json::parse(request.body.toStdString(), nullptr, false);
                keys.push_back(QString::fromStdString(body.value("idempotencyKey", std::string())));
            }
        }
        return keys;
    }
    // A paid order of the server made outside this page.
    QString paidOrder(const char* tier) {
        // Made directly in the server's state, so there is no POST in the log and no page knows of
        // it. A test has to write the id into the stored pending list for a page to find it.
        const Json order = server->state().createMembershipOrder(meId, QString::fromUtf8(tier), std::nullopt,
                                                                 QStringLiteral("alipay"), newKey());
        const QString id = QString::fromStdString(order["id"].get<std::string>());
        server->state().payOrder(id);
        return id;
    }
    // A fresh key for each order matters: the server answers a repeated key with the order it
    // already made, so 23 calls with one key would not give 23 orders.
    static QString newKey() { return testserver::ServerState::newId(); }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc());
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    // Has manual timers of its own, so firing the page's check delay cannot touch the notice.
    ui::AppNotice notice{std::make_shared<ManualTimers>()};
    FakeBrowser browser;
    bool onTop = true;
    std::vector<QString> copied;
    // Declared last, so the pages are destroyed before the notice, browser and timers they use,
    // even if TearDown did not empty the list.
    std::vector<std::unique_ptr<MembershipPageState>> pages;
};

// Follows one order the whole way: both dialogs, the opened link, the stored receipt, a check
// while unpaid, a check once paid, and then a second page that has to stay silent.
TEST_F(MembershipPurchaseTest, AnOrderBoughtAndPaidIsToldOnceAndKept) {
    MembershipPageState& page = openPage();
    ASSERT_TRUE(page.loaded());
    // Nothing is stored yet, and that counts as restored. Only an unreadable value makes this
    // false, as UnreadableReceiptsAreNeverWrittenOver shows.
    EXPECT_TRUE(page.receiptsRestored());
    EXPECT_FALSE(page.checkScheduled()) << "nothing to follow yet";

    // Written out instead of taken from offer(), because the dialogs are to show the display name
    // and the coin bonus.
    Json plus = {{"id", "plus"},       {"displayName", "Plus"}, {"periodCode", "month"},
                 {"priceMinor", 1990}, {"currency", "CNY"},     {"coinBonus", 100}};
    ui::detachQuietly(&page, page.confirmPurchase(plus), "test purchase");
    const QVariantMap dialog = page.confirmation();
    EXPECT_EQ(dialog.value("name").toString(), QStringLiteral("Plus"));
    EXPECT_EQ(dialog.value("period").toString(), QStringLiteral("月付"));
    EXPECT_EQ(dialog.value("amount").toString(), QStringLiteral("19.90 元"));
    EXPECT_EQ(dialog.value("bonus").toString(), QStringLiteral("赠送 100 金币 · 支付后自动到账"));
    EXPECT_EQ(dialog.value("note").toString(),
              QStringLiteral("会员开通后不支持主动退款，请确认套餐与付款金额。"));
    page.answerConfirmation(true);
    ASSERT_TRUE(waitUntil([&] { return page.methodChoice() != nullptr; }));
    auto* choice = static_cast<ui::PaymentMethodChoiceState*>(page.methodChoice());
    // The offer above names no duration; the 30 days agree with the monthly price in SetUp's
    // catalogue.
    EXPECT_EQ(choice->summary(), QStringLiteral("Plus · 19.90 元 / 月付 · 30天 · 赠 100 金币"));
    EXPECT_EQ(choice->policy(), QStringLiteral("跨等级立即生效，旧权益不折现，新等级重新计期。"));
    choice->choose(0);
    ASSERT_TRUE(waitUntil([&] { return !browser.opened.empty(); }));
    settle(page);

    const QString id = browser.lastOrder();
    EXPECT_EQ(browser.opened.back().host(), kGateway);
    EXPECT_EQ(browser.opened.back().path(), QStringLiteral("/submit.php"));
    // The id comes from the opened link, so these lines prove that the link, the page's list and
    // the stored list all mean the same order.
    EXPECT_EQ(page.pendingOrders(), std::vector<QString>{id});
    EXPECT_EQ(stored("pending"), Json::array({id.toStdString()}));
    ASSERT_EQ(orderKeysSent().size(), 1U);
    EXPECT_TRUE(orderKeysSent()[0].startsWith(QStringLiteral("membership_")));

    // Unpaid: the timed check finds it pending and keeps following it.
    runTimedCheck(page, *timers);
    settle(page);
    EXPECT_EQ(page.pendingOrders(), std::vector<QString>{id});
    EXPECT_TRUE(page.successText().isEmpty());

    ASSERT_TRUE(server->state().payOrder(id));
    runTimedCheck(page, *timers);
    ASSERT_TRUE(waitUntil([&] { return !page.successText().isEmpty(); }));
    EXPECT_TRUE(page.successText().startsWith(QStringLiteral("Plus\n有效期至 ")));
    EXPECT_TRUE(page.successText().endsWith(QStringLiteral("\n赠送金币 100 已记入账户")));
    // Stored while the success is still on screen. An app closed at this point would not tell the
    // same order again at its next start.
    EXPECT_EQ(stored("acknowledged"), Json::array({id.toStdString()}));
    page.closeSuccess();
    settle(page);
    // Read only after the success is closed and the refresh is over. With no order left to follow,
    // no check may stay armed.
    EXPECT_TRUE(page.pendingOrders().empty());
    EXPECT_EQ(stored("pending"), Json::array());
    EXPECT_FALSE(page.checkScheduled());

    // A second page of the same account tells nothing again.
    MembershipPageState& again = openPage();
    settle(again);
    // Asks for a check outright, so the silence after it is not just a matter of no check having
    // run.
    again.paymentReturned();
    settle(again);
    EXPECT_TRUE(again.successText().isEmpty());
    // The second page did not tell this order itself; it has the id from the stored list.
    EXPECT_EQ(again.acknowledgedOrders(), std::vector<QString>{id});
}

TEST_F(MembershipPurchaseTest, TimedChecksRunOnlyInFrontAndOnTop) {
    MembershipPageState& page = openPage();
    const QString id = buy(page, offer("plus", "month"));
    ASSERT_FALSE(id.isEmpty());
    // A new purchase starts with the full number of checks, none of them spent yet.
    EXPECT_EQ(page.remainingChecks(), MembershipPageState::kChecksPerEvent);
    ASSERT_TRUE(page.checkScheduled());

    page.setLifecycleState(AppLifecycle::State::inactive);
    EXPECT_FALSE(page.checkScheduled());
    // Paid while the page is inactive, so any reading of the order would find it paid. That it is
    // still pending after the refresh proves it was not read.
    ASSERT_TRUE(server->state().payOrder(id));
    page.refresh();  // a manual refresh while inactive reads nothing of the orders
    settle(page);
    EXPECT_FALSE(page.checkScheduled());
    EXPECT_EQ(page.pendingOrders(), std::vector<QString>{id});

    // In front again but under another page: the paid order waits.
    onTop = false;
    // Coming to the front normally checks the orders at once, but onTop is false, so the order is
    // left alone. Both conditions have to hold.
    page.setLifecycleState(AppLifecycle::State::resumed);
    settle(page);
    EXPECT_TRUE(page.successText().isEmpty());
    EXPECT_EQ(page.pendingOrders(), std::vector<QString>{id});

    // Nothing tells the page that it is on top again. The success comes with the next timed check,
    // which must therefore have stayed armed while the page was covered.
    onTop = true;
    runTimedCheck(page, *timers);
    ASSERT_TRUE(waitUntil([&] { return !page.successText().isEmpty(); }));
    page.closeSuccess();
    settle(page);
    EXPECT_TRUE(page.pendingOrders().empty());
}

// The order is never paid, so the count is the one thing that can end the checks.
TEST_F(MembershipPurchaseTest, TimedChecksStopAfterTwelve) {
    MembershipPageState& page = openPage();
    ASSERT_FALSE(buy(page, offer("plus", "month")).isEmpty());
    // Each pass spends one check, from twelve down to zero. The settle in the loop lets the
    // refresh end, so that the next check is armed before runTimedCheck asks for it.
    for (int check = 0; check < MembershipPageState::kChecksPerEvent; ++check) {
        runTimedCheck(page, *timers);
        settle(page);
    }
    EXPECT_EQ(page.remainingChecks(), 0);
    EXPECT_FALSE(page.checkScheduled());
    page.paymentReturned();
    settle(page);
    EXPECT_TRUE(page.checkScheduled()) << "a payment return starts twelve more";
}

// Seven stored orders: three settled without payment, three pending, and the paid one last. One
// round of checks has to reach the seventh; afterwards only the three pending ones remain.
TEST_F(MembershipPurchaseTest, EveryPendingOrderIsCheckedSoThePaidOneBehindTheOthersIsFound) {
    std::vector<std::string> ids;
    std::vector<QString> unpaid;
    for (const char* status : {"cancelled", "expired", "failed", "pending", "pending", "pending"}) {
        const Json order = server->state().createMembershipOrder(
            meId, QStringLiteral("plus"), QStringLiteral("month"), QStringLiteral("alipay"), newKey());
        ids.push_back(order["id"].get<std::string>());
        // Set on the server before any page exists, so the page can learn the status only by
        // asking for the order.
        server->state().setMembershipOrderStatus(QString::fromStdString(ids.back()),
                                                 QString::fromUtf8(status));
        if (std::string_view(status) == "pending") {
            unpaid.push_back(QString::fromStdString(ids.back()));
        }
    }
    ids.push_back(paidOrder("pro_x").toStdString());
    // Written before openPage, because the page restores its receipts while it opens.
    ASSERT_TRUE(preferences->set("membership.pending." + meId.toStdString(), Json(ids)));

    MembershipPageState& page = openPage();
    ASSERT_TRUE(waitUntil([&] { return !page.successText().isEmpty(); }))
        << "the first check reads past the six orders before it";
    EXPECT_TRUE(page.successText().startsWith(QStringLiteral("Pro X\n")));
    page.closeSuccess();
    settle(page);
    EXPECT_EQ(page.pendingOrders(), unpaid) << "settled orders leave, unpaid ones stay in order";
    // Cancelled, expired and failed orders leave the pending list without being acknowledged; only
    // the order that was told is kept here.
    EXPECT_EQ(stored("acknowledged"), Json::array({ids.back()}));
}

// The answer is a real paid order of the same account, so its id is the only thing wrong with it.
// A page that did not compare ids would announce the other order and drop the one it asked about.
TEST_F(MembershipPurchaseTest, AnAnswerForAnotherOrderLeavesTheCheckedOnePending) {
    const Json pending = server->state().createMembershipOrder(meId, QStringLiteral("plus"), std::nullopt,
                                                               QStringLiteral("alipay"), newKey());
    const QString asked = QString::fromStdString(pending["id"].get<std::string>());
    const QString other = paidOrder("plus");
    ASSERT_TRUE(
        preferences->set("membership.pending." + meId.toStdString(), Json::array({asked.toStdString()})));
    // Matches the GET for the asked order alone and answers 200 with the other order's body.
    server->addFault(
        {.method = "GET",
         .pathPattern = QStringLiteral("/v1/membership/orders/") + asked,
         .status = 200,
         .body = QByteArray::fromStdString(server->state().membershipOrder(meId, other)->dump())});

    MembershipPageState& page = openPage();
    settle(page);
    EXPECT_TRUE(page.successText().isEmpty());
    EXPECT_EQ(page.pendingOrders(), std::vector<QString>{asked});
    EXPECT_TRUE(page.acknowledgedOrders().empty());
    EXPECT_EQ(stored("pending"), Json::array({asked.toStdString()}));
}

// The id is missing, empty or null. The first two bodies have a link that would pass the link
// check, so it is the id alone that keeps the browser closed.
TEST_F(MembershipPurchaseTest, ACreatedOrderWithoutAnIdIsRefusedAndNothingKept) {
    MembershipPageState& page = openPage();
    struct Case {
        const char* body;
    };
    const Case cases[] = {
        {R"({"status":"pending","checkoutUrl":"https://pay.checkout.test/submit.php?order=x"})"},
        {R"({"id":"","status":"pending","checkoutUrl":"https://pay.checkout.test/submit.php?order=x"})"},
        {R"({"id":null,"status":"pending"})"},
    };
    for (const Case& c : cases) {
        // One use per row, so each purchase meets its own body and none is left over for the next.
        server->addFault({.method = "POST",
                          .pathPattern = QStringLiteral("/v1/membership/orders"),
                          .uses = 1,
                          .status = 200,
                          .body = QByteArray(c.body)});
        EXPECT_TRUE(buy(page, offer("plus", "month")).isEmpty()) << c.body;
        EXPECT_EQ(notice.text(), QStringLiteral("订单创建响应无效")) << c.body;
        EXPECT_TRUE(browser.opened.empty()) << c.body;
        EXPECT_TRUE(page.pendingOrders().empty()) << c.body;
        // Either nothing stored or an empty list is fine; what must not be there is a list holding
        // an empty id.
        EXPECT_NE(stored("pending"), Json::array({""})) << c.body;
        // Keys are kept by tier, period and method. The purchase did not end in a usable order, so
        // the next try has to send the same key again.
        EXPECT_TRUE(page.orderKey(QStringLiteral("plus:month:alipay")).has_value())
            << "the retry keeps its key";
    }
}

// Three pending orders, three reasons: one the server does not know, one paid but long over, and
// one whose request fails. Only the last stays, since a lost connection says nothing about the
// order.
TEST_F(MembershipPurchaseTest, UnknownAndPastOrdersLeaveTransportFailuresStay) {
    const QString unknown = testserver::ServerState::newId();
    const QString past = paidOrder("plus");
    // Changes the order inside the server's state. The end date lies well before the page's clock,
    // which starts at the current time.
    server->state().membershipOrder(meId, past)->operator[]("entitlementEndsAt") = "2020-01-01T00:00:00Z";
    const Json pending = server->state().createMembershipOrder(meId, QStringLiteral("plus"), std::nullopt,
                                                               QStringLiteral("wxpay"), newKey());
    const QString open = QString::fromStdString(pending["id"].get<std::string>());
    ASSERT_TRUE(
        preferences->set("membership.pending." + meId.toStdString(),
                         Json::array({unknown.toStdString(), past.toStdString(), open.toStdString()})));
    server->addFault({.method = "GET",
                      .pathPattern = QStringLiteral("/v1/membership/orders/") + open,
                      .uses = 1,
                      .dropConnection = true});

    MembershipPageState& page = openPage();
    settle(page);
    EXPECT_EQ(page.pendingOrders(), std::vector<QString>{open});
    EXPECT_TRUE(page.successText().isEmpty()) << "a membership already over is not told";
}

TEST_F(MembershipPurchaseTest, UnreadableReceiptsAreNeverWrittenOver) {
    const std::string key = "membership.pending." + meId.toStdString();
    // Valid JSON of the wrong kind: a string where a list of ids belongs.
    ASSERT_TRUE(preferences->set(key, Json("not a list")));
    MembershipPageState& page = openPage();
    settle(page);
    EXPECT_FALSE(page.receiptsRestored());

    const QString id = buy(page, offer("plus", "year"));
    ASSERT_FALSE(id.isEmpty()) << "buying still opens the checkout page";
    // The new order is followed in memory only. The stored value next to it has to stay exactly as
    // it was found, and the acknowledged list must not be created either.
    EXPECT_EQ(page.pendingOrders(), std::vector<QString>{id});
    EXPECT_EQ(preferences->value(key), Json("not a list"));
    EXPECT_FALSE(preferences->contains("membership.acknowledged." + meId.toStdString()));
    EXPECT_FALSE(page.checkScheduled()) << "no checks without the stored receipts";
}

TEST_F(MembershipPurchaseTest, OneIdempotencyKeyPerPurchaseIntent) {
    MembershipPageState& page = openPage();
    // No number of uses is given, so the fault is taken away by hand before the retry.
    server->addFault(
        {.method = "POST", .pathPattern = QStringLiteral("/v1/membership/orders"), .dropConnection = true});
    EXPECT_TRUE(buy(page, offer("plus", "month")).isEmpty());
    server->clearFaults();
    EXPECT_EQ(notice.text(), QStringLiteral("支付未完成，可在订单中重试"));
    const auto kept = page.orderKey(QStringLiteral("plus:month:alipay"));
    ASSERT_TRUE(kept.has_value());

    // The answer was lost but the server made the order: the retry gets the same one.
    const QString id = buy(page, offer("plus", "month"));
    ASSERT_FALSE(id.isEmpty());
    // Once the order has arrived the key is forgotten, so a later purchase of the same offer is a
    // new intent with a new key.
    EXPECT_FALSE(page.orderKey(QStringLiteral("plus:month:alipay")).has_value());
    EXPECT_EQ(server->state().membershipOrders(meId).size(), 1U);
    const std::vector<QString> retried = orderKeysSent();
    // At least two rather than exactly two: the number of requests does not matter as long as each
    // one carries the first one's key.
    ASSERT_GE(retried.size(), 2U);
    EXPECT_TRUE(
        std::all_of(retried.begin(), retried.end(), [&](const QString& key) { return key == retried[0]; }));

    // A legacy offer with another method: its own key, no period sent.
    browser.works = false;
    EXPECT_FALSE(buy(page, offer("pro_x", nullptr), 1).isEmpty()) << "the link was handed to the browser";
    EXPECT_EQ(notice.text(), QStringLiteral("支付未完成，可在订单中重试")) << "the browser did not open";
    const std::vector<QString> keys = orderKeysSent();
    // Tier, period and method differ from the first purchase, so its key must not be used again.
    EXPECT_NE(keys.back(), keys.front());
    // Bound once, so that rbegin and rend belong to the same list even if all() answers a copy.
    // The search runs backwards to find the newest order POST.
    const auto& last = server->log().all();
    const auto post = std::find_if(last.rbegin(), last.rend(), [](const auto& request) {
        return request.method == "POST" && request.path == QLatin1String("/v1/membership/orders");
    });
    EXPECT_FALSE(Json::parse(post->body.toStdString()).contains("periodCode"));
    EXPECT_EQ(page.pendingOrders().size(), 2U) << "an order whose page did not open is still followed";
}

TEST_F(MembershipPurchaseTest, ABrowserThatDoesNotOpenLeavesTheLinkToCopy) {
    MembershipPageState& page = openPage();
    browser.works = false;
    // The browser refuses the link, yet an id comes back, because the order exists and its link
    // was recorded.
    ASSERT_FALSE(buy(page, offer("plus", "month")).isEmpty());
    EXPECT_EQ(notice.text(), QStringLiteral("支付未完成，可在订单中重试"));
    ASSERT_TRUE(notice.hasAction());
    EXPECT_EQ(notice.actionLabel(), QStringLiteral("复制链接"));
    const QString link = browser.opened.back().toString();
    // The page keeps the link itself, so it can still be copied after the attempt to open it is
    // over.
    EXPECT_EQ(page.checkoutLink(), link);
    // Goes through the page's copyText service, which only adds to copied; the system clipboard is
    // not touched.
    notice.activateAction();
    EXPECT_EQ(copied, std::vector<QString>{link});
    EXPECT_EQ(notice.text(), QStringLiteral("支付链接已复制，可在浏览器中打开"));

    // Paid elsewhere with the copied link: the order is told and its link goes.
    ASSERT_TRUE(server->state().payOrder(browser.lastOrder()));
    page.paymentReturned();
    ASSERT_TRUE(waitUntil([&] { return !page.successText().isEmpty(); }));
    page.closeSuccess();
    settle(page);
    // The link belongs to the order: once that is paid, told and closed, there is nothing left to
    // open.
    EXPECT_TRUE(page.checkoutLink().isEmpty());
}

// The return falls into a refresh that is already running. If the page simply ignored it as busy,
// the paid order would wait for the next timed check.
TEST_F(MembershipPurchaseTest, ComingBackDuringARefreshChecksAgainAtOnce) {
    MembershipPageState& page = openPage();
    const QString id = buy(page, offer("plus", "month"));
    ASSERT_FALSE(id.isEmpty());
    page.setLifecycleState(AppLifecycle::State::inactive);  // the browser is in front
    ASSERT_TRUE(server->state().payOrder(id));
    // A refresh still reading the catalogue when the user comes back to the app.
    server->addFault({.method = "GET",
                      .pathPattern = QStringLiteral("/v1/membership/catalog"),
                      .uses = 1,
                      .delay = std::chrono::milliseconds(300)});
    page.refresh();
    ASSERT_TRUE(page.refreshing());
    page.setLifecycleState(AppLifecycle::State::resumed);
    // No timer is fired in this test and the timers are manual, so the success can come only from
    // the return itself.
    ASSERT_TRUE(waitUntil([&] { return !page.successText().isEmpty(); })) << "told without a timed check";
    page.closeSuccess();
    settle(page);
}

TEST_F(MembershipPurchaseTest, CancellingForgetsTheKeysAndDeclinedDialogsDoNothing) {
    MembershipPageState& page = openPage();
    ui::detachQuietly(&page, page.confirmPurchase(offer("plus", "month")), "test purchase");
    // A declined confirmation ends the purchase before the method dialog, so no order may reach
    // the server.
    page.answerConfirmation(false);
    settle(page);
    EXPECT_EQ(page.methodChoice(), nullptr);
    EXPECT_TRUE(orderKeysSent().empty());

    const QString id = buy(page, offer("plus", "month"));
    ASSERT_FALSE(id.isEmpty());
    // Like a purchase, the cancel stops at its own question; the order is cancelled on the server
    // only after answerCancel(true).
    ui::detachQuietly(&page, page.cancel(id), "test cancel");
    ASSERT_TRUE(page.cancelAsked());
    page.answerCancel(true);
    ASSERT_TRUE(waitUntil([&] { return notice.text() == QStringLiteral("订单已取消"); }));
    settle(page);
    EXPECT_EQ(server->state().membershipOrder(meId, id)->value("status", std::string()), "cancelled");
}

// Covers the texts for odd server values. Amounts come as whole numbers or as digit strings, a
// missing currency reads as CNY, and 5 is padded to 0.05. The 21-digit string is too large for 64
// bits and must still come out digit for digit. A fraction or a missing amount gives the "to be
// confirmed" text instead of a guess.
TEST(MembershipOrderTextsTest, AmountsStatusesAndChannels) {
    const std::pair<Json, const char*> amounts[] = {
        {Json{{"amountMinor", 12345}, {"currency", "CNY"}}, "123.45 元"},
        {Json{{"amountMinor", "12345"}, {"currency", "USD"}}, "USD 123.45"},
        {Json{{"amountMinor", 12345}}, "123.45 元"},
        {Json{{"amountMinor", 5}}, "0.05 元"},
        {Json{{"amountMinor", "123456789012345678901"}}, "1234567890123456789.01 元"},
        {Json{{"amountMinor", 1.5}}, "金额待确认"},
        {Json::object(), "金额待确认"},
    };
    for (const auto& [order, text] : amounts) {
        EXPECT_EQ(payments::membershipOrderAmount(order), QString::fromUtf8(text)) << order.dump();
    }
    EXPECT_EQ(payments::membershipOrderStatusName(Json("expired")), QStringLiteral("已过期"));
    EXPECT_EQ(payments::membershipOrderStatusName(Json("refunding")), QStringLiteral("状态待确认"));
    // The name is looked for in steps: the listed name, then the id of a listed method without a
    // name, then a built-in name for a known id such as wxpay, and last the "to be confirmed"
    // text.
    const Json methods = Json::array({{{"id", "wxpay"}, {"name", "微信"}}, {{"id", "bank"}}});
    EXPECT_EQ(payments::paymentChannelName(methods, QStringLiteral("wxpay")), QStringLiteral("微信"));
    EXPECT_EQ(payments::paymentChannelName(methods, QStringLiteral("bank")), QStringLiteral("bank"));
    EXPECT_EQ(payments::paymentChannelName(Json::array(), QStringLiteral("wxpay")),
              QStringLiteral("微信支付"));
    EXPECT_EQ(payments::paymentChannelName(Json::array(), QStringLiteral("cash")), QStringLiteral("待确认"));
    EXPECT_EQ(payments::membershipDate(Json("soon")), QStringLiteral("暂无时间"));
    EXPECT_EQ(payments::membershipOrderTime(Json()), QStringLiteral("时间待确认"));
}

TEST_F(MembershipPurchaseTest, OrdersPageFollowsTheCursorAndOpensTheDetailsSheet) {
    // 23 orders against a page of 20 give one full page and a rest of three, so the cursor is used
    // exactly once. All are unpaid, which the details sheet needs in order to offer payment.
    for (int i = 0; i < 23; ++i) {
        server->state().createMembershipOrder(meId, QStringLiteral("plus"), QStringLiteral("month"),
                                              QStringLiteral("wxpay"), newKey());
    }
    MembershipPageState& page = openPage();
    // The orders list does not show details itself. It hands the order to the membership page,
    // which owns the sheet and the payment started from it.
    ui::MembershipOrdersState orders(
        repo->client(), [&page](Json order) { return page.orderDetails(std::move(order)); }, &notice);
    ASSERT_TRUE(waitUntil([&] { return !orders.loading(); }));
    EXPECT_EQ(orders.orders()->count(), 20);
    EXPECT_TRUE(orders.hasMore());
    orders.loadMore();
    ASSERT_TRUE(waitUntil([&] { return !orders.loading(); }));
    EXPECT_EQ(orders.orders()->count(), 23);
    EXPECT_FALSE(orders.hasMore());
    orders.loadMore();  // no cursor: nothing to ask for
    EXPECT_FALSE(orders.loading());
    const QVariantMap row = orders.orders()->get(0);
    EXPECT_EQ(row.value("amount").toString(), QStringLiteral("19.90 元"));
    EXPECT_TRUE(row.value("subtitle").toString().startsWith(QStringLiteral("待付款 · ")));

    orders.open(0);
    ASSERT_TRUE(waitUntil([&] { return !page.orderSheet().isEmpty(); }));
    const QStringList lines = page.orderSheet().value("lines").toStringList();
    // Compared with the row's own id, so the sheet is known to show the order that was opened and
    // not just some order of the same price.
    EXPECT_EQ(lines.value(0), QStringLiteral("订单号：") + row.value("orderId").toString());
    EXPECT_TRUE(lines.contains(QStringLiteral("支付渠道：微信支付")));
    EXPECT_TRUE(lines.contains(QStringLiteral("付款周期：月付")));
    EXPECT_TRUE(lines.contains(QStringLiteral("本单赠币：100 金币")));
    EXPECT_TRUE(lines.contains(QStringLiteral("会员期限：30天")));
    EXPECT_TRUE(page.orderSheet().value("canPay").toBool());
    page.answerOrderSheet(QStringLiteral("pay"));
    // The browser may be called before the row's work is over, so both are waited for.
    ASSERT_TRUE(waitUntil([&] { return !browser.opened.empty() && !orders.opening(); }));
    EXPECT_EQ(browser.lastOrder(), row.value("orderId").toString());
    // The order was not created by this page, but paying it from the sheet puts it among the
    // followed ones, so its payment will be noticed.
    EXPECT_TRUE(std::find(page.pendingOrders().begin(), page.pendingOrders().end(), browser.lastOrder()) !=
                page.pendingOrders().end());
    settle(page);
}

// The membership centre is one page: asked for again while it is open (a badge's
// pass sheet, a showcase's purchase) the navigator goes back to it at the tier
// asked for, and Back from its orders page lands there.
TEST_F(MembershipPurchaseTest, TheCentreAskedForAgainIsTheOneOpenPage) {
    ui::Navigator navigator;
    const ui::PaymentRoutesServices services = paymentRoutes(navigator, notice, kGateway, browser.opened);
    // The cast answers null if the route opened some other controller, which the next line turns
    // into a clear failure.
    auto* centre = qobject_cast<MembershipPageState*>(ui::openMembershipCenter(services, repo.get()));
    ASSERT_NE(centre, nullptr);
    ASSERT_TRUE(waitUntil([&] { return centre->loaded() && !centre->refreshing(); }));
    // Puts a second page above the centre, so that asking for the centre again has something to go
    // back over.
    ui::openMembershipComparison(navigator, centre->tiers());
    ASSERT_EQ(navigator.depth(), 2);
    // The same pointer and a depth of 1 together prove that the navigator went back and did not
    // push a second centre. The tier asked for has to reach the showcase that is already there.
    EXPECT_EQ(ui::openMembershipCenter(services, repo.get(), QStringLiteral("pro_x")), centre);
    EXPECT_EQ(navigator.depth(), 1);
    EXPECT_EQ(navigator.topController(), centre);
    auto* showcase = qobject_cast<ui::MembershipShowcaseState*>(centre->showcase());
    ASSERT_NE(showcase, nullptr);
    EXPECT_EQ(showcase->tierId(), QStringLiteral("pro_x"));

    centre->openOrders();
    ASSERT_EQ(navigator.topName(), QStringLiteral("membership-orders"));
    auto* orders = qobject_cast<ui::MembershipOrdersState*>(navigator.topController());
    ASSERT_NE(orders, nullptr);
    // Leaving has to end at the same centre object. The wait below lets any refresh or other work
    // it has running finish before the navigator is emptied.
    orders->leave();
    EXPECT_EQ(navigator.depth(), 1);
    EXPECT_EQ(navigator.topController(), centre);
    ASSERT_TRUE(waitUntil([&] { return !centre->refreshing() && !centre->busy(); }));
    // This centre is held by the navigator and not by the fixture's pages, so TearDown would not
    // clear it. It is closed here, while the repo and notice still exist.
    navigator.popToHome();
}

}  // namespace
}  // namespace corvena::apitest
