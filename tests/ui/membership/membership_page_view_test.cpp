// The membership centre and the coin recharge page offscreen against the local test
// server: the page wide and compact, light and dark, the purchase confirmation and the
// success once the checkout page was paid; the enterprise plans, a group's benefits and
// the identity sheet a badge opens.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QWheelEvent>

#include "core/base/json_reader.h"
#include "core/session/theme_controller.h"
#include "enterprise_desk.h"
#include "support/qml_text_view.h"
#include "support/qml_view_harness.h"
#include "support/sanitizers.h"
#include "support/theme_screens.h"
#include "ui/coins/coin_recharge_state.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/navigator.h"
#include "ui/kit/theme_tokens.h"
#include "ui/membership/enterprise_custom_state.h"
#include "ui/membership/group_benefits_state.h"
#include "ui/membership/membership_badge_fixture.h"
#include "ui/membership/membership_badge_state.h"
#include "ui/membership/membership_catalog.h"
#include "ui/membership/membership_orders_state.h"
#include "ui/membership/membership_page_state.h"
#include "ui/membership/payment_pages.h"

namespace corvena::apitest {
namespace {

using session::AppearanceMode;
using testing::QmlViewHarness;
using ui::MembershipPageState;

// The server gets this as its checkout host and the pages as their gatewayHost. Both must name the
// same host for a checkout link to be accepted.
const QString kGateway = QStringLiteral("pay.checkout.test");

// Gives the pages real data from the test server but replaces what leaves the app: links that
// would open in a browser and texts that would be copied land in lists. The tests read a checkout
// link back from there to pay its order.
class PaymentPagesViewTest : public MembershipBadgeTest {
protected:
    void SetUp() override {
        MembershipBadgeTest::SetUp();
        server->state().setMembershipCatalog(testing::membershipCatalog());
        server->state().setCheckoutHost(kGateway);
        // Ten coins for one yuan, amounts in hundredths. The bonus of 20 belongs to 3000, which is
        // also the second preset, so choosing that preset shows rate and bonus together.
        server->state().setCoinConfig(payments::Json{
            {"enabled", true},
            {"methods", {{{"id", "alipay"}, {"name", "支付宝"}}, {{"id", "wxpay"}, {"name", "微信支付"}}}},
            {"coinsPerCny", 10},
            {"bonus", {{"3000", 20}}},
            {"minMinor", 100},
            {"maxMinor", 500000},
            {"presetsMinor", {600, 3000, 9800, 19800}},
            {"revision", 3}});
    }
    // The view is a path inside the Corvena.Ui module. The controller is wrapped as a plain object
    // pointer, the type of the property that the loading page declares, and it must outlive the
    // harness that shows it.
    QQuickItem* load(QmlViewHarness& harness, QObject* controller, const char* view) {
        return testing::loadQmlText(
            harness, scratch, theme, testing::kControllerPage,
            {{QStringLiteral("pageController"), QVariant::fromValue(controller)},
             {QStringLiteral("view"), QStringLiteral("qrc:/qt/qml/Corvena/Ui/") + QString::fromUtf8(view)}});
    }
    // A theme switch that changes nothing draws no frame, so the pictures wait a set time.
    void saveBoth(QmlViewHarness& harness, const QString& name) {
        testing::saveScreensInBothThemes(harness, theme, name);
    }
    // The page's comparison row, once it and the purchase bar are up; null when they do not come.
    static QQuickItem* comparisonRow(QmlViewHarness& harness) {
        // The row alone may come before the bar, so the last line gives null unless both were
        // found in the same look. Callers can then measure one against the other.
        QQuickItem* row = nullptr;
        const bool up = harness.waitUntil([&] {
            row = harness.find(QStringLiteral("membership-comparison-row"));
            return row != nullptr && harness.find(QStringLiteral("membership-purchase-main")) != nullptr;
        });
        return up ? row : nullptr;
    }
    ui::CoinRechargeState::Services rechargeServices() {
        ui::CoinRechargeState::Services services;
        // Answering true tells the page that the browser opened, so it goes on as after a real
        // opening. The function keeps a pointer to the fixture, which the pages made inside a test
        // do not outlive.
        services.openUrl = [this](const QUrl& url) {
            opened.push_back(url);
            return true;
        };
        services.gatewayHost = kGateway;
        services.notice = &notice;
        return services;
    }
    // The membership page also takes timers and a way to copy text. The timers are manual, so time
    // passes for the page when a test says so and not by the wall clock.
    MembershipPageState::Services services() {
        MembershipPageState::Services services;
        services.openUrl = [this](const QUrl& url) {
            opened.push_back(url);
            return true;
        };
        services.gatewayHost = kGateway;
        services.timers = timers;
        services.notice = &notice;
        services.copyText = [this](const QString& text) { copied.push_back(text); };
        return services;
    }

    // The order of these members matters: the folder must exist before the preferences file inside
    // it is named, and the theme is built on those preferences. They are taken down in reverse.
    QTemporaryDir scratch;
    PreferencesStore themePreferences{scratch.filePath(QStringLiteral("theme.json"))};
    session::ThemeController theme{themePreferences};
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    ui::AppNotice notice{std::make_shared<ManualTimers>()};
    std::vector<QUrl> opened;
    std::vector<QString> copied;
};

// Walks through a whole purchase twice, once for each window size, against one server: confirm,
// choose a method, copy the link, pay on the server, return and close the success. Each step waits
// for the item that the step before it brings up.
TEST_F(PaymentPagesViewTest, MembershipCentreBuysATierAndTellsTheSuccess) {
    for (const auto& [size, suffix] :
         {std::pair{QSize(1100, 1000), "wide"}, std::pair{QSize(390, 860), "compact"}}) {
        SCOPED_TRACE(suffix);
        MembershipPageState page(*repo, services(), QStringLiteral("pro_x"));
        QmlViewHarness harness(size);
        load(harness, &page, "membership/MembershipPage.qml");
        ASSERT_TRUE(harness.waitUntil([&] { return page.loaded() && !page.refreshing(); }));
        ASSERT_TRUE(
            harness.waitUntil([&] { return harness.find(QStringLiteral("membership-purchase-main")); }));
        // The suffix is a character pointer, so it is made a string to compare its text. After the
        // first round the viewer has paid for Pro X, so the line about a preview is checked in
        // that round alone.
        if (std::string(suffix) == "wide") {
            EXPECT_EQ(page.statusLine(), QStringLiteral("身份效果预览 · 开通后展示"))
                << "Pro X shown to a free user";
        }
        saveBoth(harness, QStringLiteral("membership-centre-") + QString::fromLatin1(suffix));

        harness.click(harness.find(QStringLiteral("membership-purchase-main")));
        ASSERT_TRUE(
            harness.waitUntil([&] { return harness.find(QStringLiteral("membership-confirm-yes")); }));
        saveBoth(harness, QStringLiteral("membership-confirm-") + QString::fromLatin1(suffix));
        harness.click(harness.find(QStringLiteral("membership-confirm-yes")));
        ASSERT_TRUE(harness.waitUntil([&] { return harness.find(QStringLiteral("payment-method:alipay")); }));
        harness.click(harness.find(QStringLiteral("payment-method:alipay")));
        // The link alone is not enough to go on: the page must also have finished creating the
        // order and reading it back, or the next step would meet a page still at work.
        ASSERT_TRUE(harness.waitUntil([&] { return !opened.empty() && !page.busy() && !page.refreshing(); }));
        // While the order waits, its link can be copied for a browser that did not open.
        QQuickItem* copy = nullptr;
        ASSERT_TRUE(harness.waitUntil([&] {
            copy = harness.find(QStringLiteral("membership-copy-checkout-link"));
            return copy != nullptr && copy->isVisible();
        }));
        // The item was found and is visible, but it has its place once a frame was drawn. A click
        // before that could land elsewhere.
        ASSERT_TRUE(harness.waitForFrame());
        saveBoth(harness, QStringLiteral("membership-checkout-link-") + QString::fromLatin1(suffix));
        harness.click(copy);
        ASSERT_TRUE(harness.waitUntil([&] { return !copied.empty(); }));
        EXPECT_EQ(copied.back(), opened.back().toString());

        // Takes the order's id from the link the page opened, as the checkout page would, and
        // marks that order paid on the server. The page does not know yet.
        ASSERT_TRUE(
            server->state().payOrder(QUrlQuery(opened.back()).queryItemValue(QStringLiteral("order"))));
        // Emptied so that the next round waits for a link of its own and does not go on with this
        // one.
        opened.clear();
        // Stands for the viewer coming back from the browser. The page then asks the server about
        // its order and finds it paid.
        page.paymentReturned();
        ASSERT_TRUE(
            harness.waitUntil([&] { return harness.find(QStringLiteral("membership-success-done")); }));
        saveBoth(harness, QStringLiteral("membership-success-") + QString::fromLatin1(suffix));
        harness.click(harness.find(QStringLiteral("membership-success-done")));
        // Closing the success clears its text, and the paid order must leave the pending list, so
        // that the next round starts with none waiting.
        ASSERT_TRUE(harness.waitUntil([&] { return page.successText().isEmpty() && !page.refreshing(); }));
        ASSERT_TRUE(harness.waitUntil([&] { return page.pendingOrders().empty(); }));
    }
}

// The wheel turns the centre's list down to its last row, "会员等级对比", which then
// lies wholly above the purchase bar and opens the comparison.
TEST_F(PaymentPagesViewTest, MembershipCentreScrollsToItsComparisonRow) {
    for (const auto& [size, suffix] :
         {std::pair{QSize(1100, 720), "wide"}, std::pair{QSize(390, 760), "compact"}}) {
        SCOPED_TRACE(suffix);
        MembershipPageState page(*repo, services(), QStringLiteral("pro_x"));
        // Counts the requests for the comparison, which shows at the end that the click reached
        // the row, and reached it once.
        int comparisons = 0;
        QObject::connect(&page, &MembershipPageState::comparisonRequested, [&comparisons] { ++comparisons; });
        QmlViewHarness harness(size);
        load(harness, &page, "membership/MembershipPage.qml");
        ASSERT_TRUE(harness.waitUntil([&] { return page.loaded() && !page.refreshing(); }));
        QQuickItem* row = comparisonRow(harness);
        ASSERT_NE(row, nullptr);
        QQuickItem* bar = harness.find(QStringLiteral("membership-purchase-bar"));
        QQuickItem* list = harness.find(QStringLiteral("membership-scroll"));
        ASSERT_TRUE(bar != nullptr && list != nullptr);
        // The list glides on after a turn of the wheel. Positions read while it moves would be out
        // of date by the next line, so each turn waits for it to rest.
        const auto still = [&] {
            return harness.waitUntil([&] { return !list->property("moving").toBool(); });
        };
        // Positions count once the page's layout ran, which a drawn frame shows.
        ASSERT_TRUE(harness.waitForFrame());
        // Read once, because the bar stays in place while the list moves. The row's bottom is
        // worked out anew on each call.
        const qreal barTop = bar->mapToScene(QPointF(0, 0)).y();
        const auto rowBottom = [&] { return row->mapToScene(QPointF(0, row->height())).y(); };
        // Half way between the window's top and the bar, so the wheel turns over the list and not
        // over the bar.
        const QPointF middle(size.width() / 2.0, barTop / 2.0);
        // Stops as soon as the row lies above the bar. The limit of 40 ends the loop for a list
        // that cannot scroll far enough, and the check after it then reports by how much.
        for (int notch = 0; notch < 40 && rowBottom() > barTop; ++notch) {
            // A wheel step is 120 units, so -240 turns two steps down. The pixel distance stays
            // empty, as with a plain mouse wheel.
            QWheelEvent wheel(middle, harness.window().mapToGlobal(middle), QPoint(), QPoint(0, -240),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            // A flickable takes the wheel's speed from the time since the one before; the
            // time runs on the clock of the test's mouse clicks, as one device's input would.
            QTest::lastMouseTimestamp += 100;
            wheel.setTimestamp(static_cast<quint64>(QTest::lastMouseTimestamp));
            QCoreApplication::sendEvent(&harness.window(), &wheel);
            ASSERT_TRUE(still());
        }
        ASSERT_LE(rowBottom(), barTop) << "the list ends " << rowBottom() - barTop << " px under the bar";
        saveBoth(harness, QStringLiteral("membership-centre-foot-") + QString::fromLatin1(suffix));
        // The click goes to the row's place in the window. It must come after the check above,
        // since a row still under the bar would leave the click to the bar.
        harness.click(row);
        ASSERT_TRUE(harness.waitUntil([&] { return comparisons == 1; })) << "the row did not take the click";
    }
}

// The comparison row stands for the page's column: the bar's content must share its left edge and
// its width to within one pixel, while the bar itself is as wide as the window.
TEST_F(PaymentPagesViewTest, ThePriceBarKeepsToThePageColumnOnAWideWindow) {
    for (const QSize size : {QSize(1440, 900), QSize(1100, 720)}) {
        SCOPED_TRACE(size.width());
        MembershipPageState page(*repo, services(), QStringLiteral("pro_x"));
        QmlViewHarness harness(size);
        load(harness, &page, "membership/MembershipPage.qml");
        ASSERT_TRUE(harness.waitUntil([&] { return page.loaded() && !page.refreshing(); }));
        QQuickItem* row = comparisonRow(harness);
        ASSERT_NE(row, nullptr);
        ASSERT_TRUE(harness.waitForFrame());
        QQuickItem* bar = harness.find(QStringLiteral("membership-purchase-bar"));
        QQuickItem* content = harness.find(QStringLiteral("membership-purchase-content"));
        ASSERT_TRUE(bar != nullptr && content != nullptr);
        EXPECT_EQ(bar->width(), size.width()) << "the bar's surface spans the window";
        EXPECT_NEAR(content->mapToScene(QPointF(0, 0)).x(), row->mapToScene(QPointF(0, 0)).x(), 1);
        EXPECT_NEAR(content->width(), row->width(), 1) << "its price and button stand in the page's column";
        saveBoth(harness, QStringLiteral("membership-centre-") + QString::number(size.width()));
    }
}

TEST_F(PaymentPagesViewTest, CoinRechargePage) {
    if (CORVENA_UNDER_SANITIZERS) {
        GTEST_SKIP() << "the sanitized build draws the page's frames too slowly for the screenshots' wait";
    }
    // Puts one earlier order on the server before the page is made, so the page loads with an
    // order of this user already there.
    server->state().createCoinOrder(
        meId,
        payments::Json{{"amountMajor", "30.00"}, {"method", "alipay"}, {"idempotencyKey", "coins_view"}});
    for (const auto& [size, suffix] :
         {std::pair{QSize(1100, 1000), "wide"}, std::pair{QSize(390, 860), "compact"}}) {
        SCOPED_TRACE(suffix);
        // A new page for each size reads the configuration again. The wait covers both the
        // configuration and the load, because the presets come from the former.
        ui::CoinRechargeState page(repo->client(), *preferences, repo->cacheNamespace(), rechargeServices());
        QmlViewHarness harness(size);
        load(harness, &page, "coins/CoinRechargePage.qml");
        ASSERT_TRUE(harness.waitUntil([&] { return page.hasConfig() && !page.loadInFlight(); }));
        ASSERT_TRUE(
            harness.waitUntil([&] { return harness.find(QStringLiteral("coin-recharge-preset:1")); }));
        // The page's own steps: a tap may land before a slow build has laid the page out.
        page.selectPreset(1);
        // Preset 1 is 3000, or 30.00 yuan. At ten coins each that is 300, and the bonus for 3000
        // adds 20, which makes 320.00.
        EXPECT_EQ(page.estimate(), QStringLiteral("320.00 金币"));
        saveBoth(harness, QStringLiteral("coin-recharge-") + QString::fromLatin1(suffix));
        // With an amount chosen this brings up the list of methods and does not yet open a link.
        // The link comes with chooseMethod below.
        page.pay();
        ASSERT_TRUE(
            harness.waitUntil([&] { return harness.find(QStringLiteral("coin-recharge-method:wxpay")); }));
        saveBoth(harness, QStringLiteral("coin-recharge-methods-") + QString::fromLatin1(suffix));
        page.chooseMethod(QStringLiteral("wxpay"));
        ASSERT_TRUE(
            harness.waitUntil([&] { return !opened.empty() && !page.busy() && !page.loadInFlight(); }));
        opened.clear();
    }
}

// The sheet's item (the popup's own) and the first scrolling view inside it.
std::pair<QQuickItem*, QQuickItem*> sheetOf(QQuickItem* row) {
    // Climbs from the row towards the window. The first flickable met is the nearest one around
    // the row, and the climb ends at the popup's own item, so in a popup the page's list behind it
    // is not taken for the sheet's.
    QQuickItem* scroll = nullptr;
    QQuickItem* item = row;
    // The class is asked for by name because Qt keeps the popup's item type private.
    while (item != nullptr && !item->inherits("QQuickPopupItem")) {
        if (scroll == nullptr && item->inherits("QQuickFlickable")) {
            scroll = item;
        }
        item = item->parentItem();
    }
    // The first is null when the row is in no popup, and the second when nothing around the row
    // can scroll. Callers check the first before they use either.
    return {item, scroll};
}

// The sheet must end at the window's bottom edge without rising above its top, and its last method
// must be reachable. The window of 390 by 320 is the low one, where the sheet has the least room.
TEST_F(PaymentPagesViewTest, TheRechargeSheetFitsOrScrollsAtEveryWindowSize) {
    if (CORVENA_UNDER_SANITIZERS) {
        GTEST_SKIP() << "the sanitized build draws the page's frames too slowly for the screenshots' wait";
    }
    for (const QSize size : {QSize(1100, 700), QSize(1440, 900), QSize(1920, 1080), QSize(390, 320)}) {
        SCOPED_TRACE(size.width());
        SCOPED_TRACE(size.height());
        ui::CoinRechargeState page(repo->client(), *preferences, repo->cacheNamespace(), rechargeServices());
        QmlViewHarness harness(size);
        load(harness, &page, "coins/CoinRechargePage.qml");
        ASSERT_TRUE(harness.waitUntil([&] { return page.hasConfig() && !page.loadInFlight(); }));
        page.selectPreset(1);
        page.pay();
        QQuickItem* last = nullptr;
        // The assignment inside the condition keeps the item found, so it need not be looked up
        // again after the wait.
        ASSERT_TRUE(harness.waitUntil(
            [&] { return (last = harness.find(QStringLiteral("coin-recharge-method:wxpay"))) != nullptr; }));
        // The sheet moves while it opens. Its edges are measured after that has ended and a frame
        // was drawn, or the bottom would not be at the window's edge yet.
        ASSERT_TRUE(harness.waitUntilPopupIn(last));
        ASSERT_TRUE(harness.waitForFrame());
        const auto [sheet, scroll] = sheetOf(last);
        ASSERT_NE(sheet, nullptr);
        // Sheet and row are both turned into window coordinates, since each item's own start at
        // zero and could not be compared.
        const QRectF box = sheet->mapRectToScene(sheet->boundingRect());
        EXPECT_GE(box.top(), 0);
        EXPECT_LE(box.bottom(), size.height() + 0.5) << "the sheet ends at the window's bottom edge";
        EXPECT_NEAR(box.bottom(), size.height(), 0.5);
        // The last choice can be reached: at once, or by scrolling the sheet to its end.
        if (scroll != nullptr) {
            // The end of a list is its content's height less its own: content of 500 in a view of
            // 320 ends at 180. Content that fits would give a negative number, so 0 is the least.
            scroll->setProperty(
                "contentY", std::max(0.0, scroll->property("contentHeight").toDouble() - scroll->height()));
        }
        ASSERT_TRUE(harness.waitForFrame());
        const QRectF row = last->mapRectToScene(last->boundingRect());
        EXPECT_GE(row.top(), box.top());
        // The row has to lie inside the sheet and inside the window, so the lower limit is
        // whichever ends first. The half pixel allows for rounding.
        EXPECT_LE(row.bottom(), std::min<double>(box.bottom(), size.height()) + 0.5);
        harness.saveScreen(QStringLiteral("coin-recharge-sheet-%1x%2").arg(size.width()).arg(size.height()));
        // Carries the payment through so that the page is idle when it goes at the end of the
        // turn, and the list is emptied for the next size.
        page.chooseMethod(QStringLiteral("wxpay"));
        ASSERT_TRUE(
            harness.waitUntil([&] { return !opened.empty() && !page.busy() && !page.loadInFlight(); }));
        opened.clear();
    }
}

// The texts an item draws, itself and below it.
QStringList shownTexts(QQuickItem* item) {
    QStringList texts;
    // An item counts as visible when its parents are too, so text in a hidden part of the row is
    // left out.
    if (item->inherits("QQuickText") && item->isVisible()) {
        texts << item->property("text").toString();
    }
    // Goes down through the whole tree, because a row nests its texts in layouts. Each one is a
    // separate entry in the list, so callers look for a whole text and not a part of one.
    for (QQuickItem* child : item->childItems()) {
        texts << shownTexts(child);
    }
    return texts;
}

TEST_F(PaymentPagesViewTest, AnOrderRowShowsItsTierStatusDateAndAmount) {
    // The order is made on the server and not paid, so its subtitle must begin with 待付款. It is
    // there before the page asks for its list.
    const payments::Json order =
        server->state().createMembershipOrder(meId, QStringLiteral("plus"), QStringLiteral("month"),
                                              QStringLiteral("alipay"), testserver::ServerState::newId());
    const QString id = QString::fromStdString(order["id"].get<std::string>());
    // The second argument is what the page runs with an order. This test does not use it, so a
    // task that ends at once is enough.
    ui::MembershipOrdersState orders(
        repo->client(), [](payments::Json) -> QCoro::Task<void> { co_return; }, &notice);
    QmlViewHarness harness(QSize(1100, 700));
    load(harness, &orders, "membership/MembershipOrdersPage.qml");
    QQuickItem* row = nullptr;
    ASSERT_TRUE(harness.waitUntil(
        [&] { return (row = harness.find(QStringLiteral("membership-order:") + id)) != nullptr; }));
    ASSERT_TRUE(harness.waitForFrame());
    // The expected texts come from the page's own model, so the test checks that the row draws
    // what the model says and not how a date or amount is written.
    const QVariantMap expected = orders.orders()->get(0);
    const QStringList texts = shownTexts(row);
    EXPECT_TRUE(texts.contains(expected.value("title").toString())) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(expected.value("subtitle").toString())) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(expected.value("amount").toString())) << texts.join(u'|').toStdString();
    // An empty title would be found in any row that draws an empty text, so the check above means
    // something only with this one.
    EXPECT_FALSE(expected.value("title").toString().isEmpty());
    EXPECT_TRUE(expected.value("subtitle").toString().startsWith(QStringLiteral("待付款 · ")));
    harness.saveScreen(QStringLiteral("membership-orders"));
}

// A page with just a member's name on it, whose badge is what the test opens. The test sets the
// repository and the member's id as properties of the page.
const char* const kBadgeView = R"(
import QtQuick
import Corvena.Ui

Rectangle {
    property var account: null
    property string memberId
    color: Theme.background
    MemberName {
        x: 24
        y: 24
        repository: account
        userId: memberId
        name: "林晓"
    }
}
)";

TEST_F(PaymentPagesViewTest, EnterprisePlansWithAPlanAnInquiryAndTheNeedsOpen) {
    if (CORVENA_UNDER_SANITIZERS) {
        GTEST_SKIP() << "the sanitized build draws the page's frames too slowly for the screenshots' wait";
    }
    // The plan and the inquiry are set on the server under the viewer's id before the page is
    // made, since the page reads them when it loads.
    testserver::EnterpriseDesk& desk = testserver::EnterpriseDesk::of(*server);
    desk.plans[meId] = {{{"planLabel", "星河科技 · 千人会议专享"},
                         {"groupName", "产品发布会"},
                         {"maxParticipants", 1000},
                         {"maxActiveVideoStreams", 6},
                         {"monthlyVideoSeconds", -1}}};
    desk.inquiries[meId] = {{{"organizationName", "星河科技有限公司"},
                             {"teamSize", "1000_5000"},
                             {"needs", {"large_meeting", "dedicated_cluster"}},
                             {"status", "contacted"},
                             {"createdAt", "2026-12-14T09:30:00Z"}}};
    for (const auto& [size, suffix] :
         {std::pair{QSize(1100, 1800), "wide"}, std::pair{QSize(390, 2000), "compact"}}) {
        SCOPED_TRACE(suffix);
        ui::EnterpriseCustomState page(
            {.client = repo->client(), .repository = repo.get(), .notices = &notice},
            payments::Json::object());
        QmlViewHarness harness(size);
        load(harness, &page, "membership/EnterpriseCustomPage.qml");
        ASSERT_TRUE(harness.waitUntil([&] { return !page.loading(); }));
        // The inquiry's row shows that the answer was drawn and not merely received, so the
        // pictures will have it.
        ASSERT_TRUE(harness.waitUntil([&] { return harness.find(QStringLiteral("enterprise-inquiry:0")); }));
        // The choices of needs exist once the panel is open, so waiting for one of them tells that
        // it is ready for the picture.
        page.toggleNeedsPanel();
        ASSERT_TRUE(
            harness.waitUntil([&] { return harness.find(QStringLiteral("enterprise-need:large_group")); }));
        saveBoth(harness, QStringLiteral("enterprise-plans-") + QString::fromLatin1(suffix));
    }
}

TEST_F(PaymentPagesViewTest, GroupBenefitsLoadsItsCardsAndAsksBeforeBuying) {
    if (CORVENA_UNDER_SANITIZERS) {
        GTEST_SKIP() << "the sanitized build draws the page's frames too slowly for the screenshots' wait";
    }
    auto& state = server->state();
    const std::vector<QString> members{meId,
                                       state.addUser(QStringLiteral("chenyu"), QStringLiteral("陈雨")).id};
    auto& group = state.addGroup(QStringLiteral("胶片冲洗小组"), members);
    // The viewer is made the owner, and the group gets a chat with the same members. Both are set
    // before the repository reads the group.
    group.ownerId = meId;
    group.chatId = state.addChat(QStringLiteral("group"), group.name, members).id;
    // Copied out of the server's record, since the reference to it need not stay good while the
    // test goes on.
    const QString groupId = group.id;
    // The group was added after the fixture had opened its repository, so the repository is opened
    // again to read it.
    reopenRepository();
    ASSERT_TRUE(waitUntil([&] { return !repo->groups().isEmpty(); }));
    for (const auto& [size, suffix] :
         {std::pair{QSize(1100, 1300), "wide"}, std::pair{QSize(390, 1500), "compact"}}) {
        SCOPED_TRACE(suffix);
        ui::GroupBenefitsState page({.repository = repo.get(), .notices = &notice}, groupId,
                                    QStringLiteral("胶片冲洗小组"), true, true);
        QmlViewHarness harness(size);
        load(harness, &page, "membership/GroupBenefitsPage.qml");
        ASSERT_TRUE(harness.waitUntil([&] { return !page.loading(); }));
        ASSERT_TRUE(
            harness.waitUntil([&] { return harness.find(QStringLiteral("group-benefits-option:3000")); }));
        EXPECT_NE(harness.find(QStringLiteral("group-benefits-listing")), nullptr);
        saveBoth(harness, QStringLiteral("group-benefits-") + QString::fromLatin1(suffix));
        // Asks for the expansion, which must first bring up a question. The answer is no, so the
        // question goes and no purchase starts; a yes would spend the viewer's coins.
        page.expand();
        ASSERT_TRUE(harness.waitUntil([&] { return harness.find(QStringLiteral("confirm-dialog-yes")); }));
        page.answerConfirmation(false);
        EXPECT_EQ(page.confirmText(), QString());
        EXPECT_FALSE(page.expanding()) << "no purchase without a yes";
    }
}

TEST_F(PaymentPagesViewTest, ABadgeOpensTheMembersIdentitySheet) {
    if (CORVENA_UNDER_SANITIZERS) {
        GTEST_SKIP() << "the sanitized build draws the page's frames too slowly for the screenshots' wait";
    }
    const QString member = addMember(QStringLiteral("lin"), QStringLiteral("pro"));
    ui::Navigator navigator;
    // Without this the badge has nothing to open its sheet with. The navigator is there to show at
    // the end that closing the sheet led to no other page.
    ui::PaymentPages::install(*repo, {.navigator = &navigator, .notices = &notice});
    QmlViewHarness harness(QSize(700, 1000));
    testing::loadQmlText(harness, scratch, theme, kBadgeView,
                         {{QStringLiteral("account"), QVariant::fromValue<QObject*>(repo.get())},
                          {QStringLiteral("memberId"), member}});
    QQuickItem* badge = nullptr;
    // The badge appears once the member's tier was read from the server, so being found is not
    // enough and it must be visible too.
    ASSERT_TRUE(harness.waitUntil([&] {
        badge = harness.find(QStringLiteral("membership-badge:") + member);
        return badge != nullptr && badge->isVisible();
    }));
    // The state belongs to the badge on the page, so the pointer is good as long as the harness
    // shows that page.
    auto* state = badge->property("controller").value<ui::MembershipBadgeState*>();
    ASSERT_NE(state, nullptr);
    // Opens through the state, which is what a tap calls, so that the test does not depend on
    // where the badge was laid out.
    state->open();
    ASSERT_TRUE(harness.waitUntil([&] { return harness.find(QStringLiteral("membership-pass-card")); }));
    saveBoth(harness, QStringLiteral("membership-identity-sheet"));
    harness.click(harness.find(QStringLiteral("membership-pass-close")));
    ASSERT_TRUE(harness.waitUntil([&] { return !state->opening(); }));
    EXPECT_EQ(navigator.depth(), 0);
}

}  // namespace
}  // namespace corvena::apitest
