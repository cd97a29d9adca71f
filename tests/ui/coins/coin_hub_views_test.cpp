// The coin hub, the coin ledger and the reward shop offscreen against the local test
// server: the hub as the wallet page and in the plaza with its celebration, the ledger
// with its pages, the shop with its cards, orders and the redemption dialog; wide and
// compact, light and dark.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/payments/json_text.h"
#include "core/repository/social_scope.h"
#include "core/session/theme_controller.h"
#include "reward_desk.h"
#include "support/qml_text_view.h"
#include "support/qml_view_harness.h"
#include "support/sanitizers.h"
#include "ui/coins/coin_hub_state.h"
#include "ui/coins/coin_ledger_state.h"
#include "ui/coins/reward_shop_state.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/navigator.h"
#include "ui/kit/theme_tokens.h"
#include "ui/membership/membership_badge_fixture.h"

namespace corvena::apitest {
namespace {

using session::AppearanceMode;
using testing::QmlViewHarness;

const char* const kPage = R"(
import QtQuick
import Corvena.Ui

Rectangle {
    id: root
    property QtObject pageController
    property string view
    property string key
    color: Theme.surface
    Loader {
        anchors.fill: parent
        Component.onCompleted: {
            const properties = {}
            properties[root.key] = root.pageController
            setSource(root.view, properties)
        }
    }
}
)";

const std::vector<std::pair<QSize, const char*>> kSizes = {{QSize(1100, 1000), "wide"},
                                                           {QSize(390, 860), "compact"}};

class CoinHubViewsTest : public MembershipBadgeTest {
protected:
    void SetUp() override {
        MembershipBadgeTest::SetUp();
        auto& desk = testserver::RewardDesk::of(*server);
        desk.account(meId);
        desk.credit(meId, 3000, QStringLiteral("coin_recharge"), QStringLiteral("支付宝充值"));
        desk.credit(meId, 30, QStringLiteral("reward"), QString());
        desk.credit(meId, -200, QStringLiteral("debit"), QStringLiteral("专属头像框 · 30 天"));
        desk.credit(meId, -120, QStringLiteral("post_boost_purchase"), QStringLiteral("动态加热 · 3 天"));
        ASSERT_TRUE(scratch.isValid());
    }
    QQuickItem* load(QmlViewHarness& harness, QObject* controller, const char* view, const char* key) {
        return testing::loadQmlText(
            harness, scratch, theme, kPage,
            {{QStringLiteral("pageController"), QVariant::fromValue(controller)},
             {QStringLiteral("view"), QStringLiteral("qrc:/qt/qml/Corvena/Ui/") + QString::fromUtf8(view)},
             {QStringLiteral("key"), QString::fromUtf8(key)}});
    }
    void saveBoth(QmlViewHarness& harness, const QString& name) {
        // Dark first: each change of the theme draws a frame of its own.
        for (const AppearanceMode mode : {AppearanceMode::dark, AppearanceMode::light}) {
            ASSERT_TRUE(theme.setMode(mode));
            ASSERT_TRUE(harness.waitForFrame());
            EXPECT_TRUE(harness.saveScreen(
                name + (mode == AppearanceMode::dark ? QStringLiteral("-dark") : QStringLiteral("-light"))));
        }
    }
    std::unique_ptr<ui::CoinHubState> hub(bool standalone) {
        ui::CoinHubServices services;
        services.scope = &scope;
        services.routes.navigator = &navigator;
        services.routes.notices = &notice;
        services.routes.openUrl = [](const QUrl&) { return true; };
        services.timers = timers;
        return std::make_unique<ui::CoinHubState>(std::move(services), standalone);
    }

    QTemporaryDir scratch;
    PreferencesStore themePreferences{scratch.filePath(QStringLiteral("theme.json"))};
    session::ThemeController theme{themePreferences};
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    ui::AppNotice notice{std::make_shared<ManualTimers>()};
    ui::Navigator navigator;
    repository::SocialScope scope;
};

TEST_F(CoinHubViewsTest, TheHubAsTheWalletAndInThePlaza) {
    if (CORVENA_UNDER_SANITIZERS) {
        GTEST_SKIP() << "the sanitized build draws the page's frames too slowly for the screenshots' wait";
    }
    server->state().setAppCampaigns(
        payments::Json::array({{{"id", "c1"},
                                {"sponsor", "晴空咖啡"},
                                {"title", "夏日冷萃季"},
                                {"description", "一杯慢慢萃取的清爽，陪你度过午后。"},
                                {"targetUrl", "https://brand.example/summer"},
                                {"videoUrl", "https://brand.example/summer.mp4"}}}));
    scope.setRepository(repo.get());
    for (const auto& [size, suffix] : kSizes) {
        SCOPED_TRACE(suffix);
        const QString tail = QStringLiteral("-") + QString::fromLatin1(suffix);
        {
            auto page = hub(true);
            QmlViewHarness harness(size);
            load(harness, page.get(), "coins/CoinHubPage.qml", "controller");
            ASSERT_TRUE(harness.waitUntil([&] { return page->hasOverview(); }));
            ASSERT_TRUE(
                harness.waitUntil([&] { return harness.find(QStringLiteral("coin-hub-history:3")); }));
            EXPECT_EQ(page->balanceText(), QStringLiteral("3,990.00"));
            saveBoth(harness, QStringLiteral("coin-hub-wallet") + tail);
            harness.click(harness.find(QStringLiteral("coin-hub-exchange")));
            EXPECT_EQ(navigator.topName(), QStringLiteral("reward-shop"));
            navigator.popToHome();
        }
        {
            auto plaza = hub(false);
            QmlViewHarness harness(size);
            load(harness, plaza.get(), "coins/CoinHub.qml", "hub");
            ASSERT_TRUE(
                harness.waitUntil([&] { return plaza->hasOverview() && plaza->campaigns().size() == 1; }));
            ASSERT_TRUE(
                harness.waitUntil([&] { return harness.find(QStringLiteral("coin-hub-campaign:0")); }));
            EXPECT_EQ(plaza->pillText(), QStringLiteral("品牌激励 · 暂未开放"));
            saveBoth(harness, QStringLiteral("coin-hub-plaza") + tail);
        }
    }
}

TEST_F(CoinHubViewsTest, TheCelebrationOfACreditedReward) {
    if (CORVENA_UNDER_SANITIZERS) {
        GTEST_SKIP() << "the sanitized build draws the page's frames too slowly for the screenshots' wait";
    }
    auto& desk = testserver::RewardDesk::of(*server);
    desk.claimsBeforeCredit = 0;
    desk.account(meId).pendingSessionId =
        QString::fromStdString(desk.openSession(meId)["id"].get<std::string>());
    scope.setRepository(repo.get());
    auto plaza = hub(false);
    QmlViewHarness harness(QSize(1100, 1000));
    load(harness, plaza.get(), "coins/CoinHub.qml", "hub");
    ASSERT_TRUE(harness.waitUntil([&] { return !plaza->celebrationCoins().isEmpty(); }));
    ASSERT_TRUE(harness.waitUntil([&] { return harness.find(QStringLiteral("coin-hub-celebration-done")); }));
    saveBoth(harness, QStringLiteral("coin-hub-celebration"));
    harness.click(harness.find(QStringLiteral("coin-hub-celebration-done")));
    ASSERT_TRUE(harness.waitUntil([&] { return !plaza->celebrating(); }));
    EXPECT_TRUE(
        preferences->value("reward_celebrated_v1:" + repo->cacheNamespace().toStdString()).has_value());
}

TEST_F(CoinHubViewsTest, TheLedgerPagesToItsEnd) {
    if (CORVENA_UNDER_SANITIZERS) {
        GTEST_SKIP() << "the sanitized build draws the page's frames too slowly for the screenshots' wait";
    }
    auto& desk = testserver::RewardDesk::of(*server);
    for (int i = 0; i < 20; ++i) {
        desk.credit(meId, 30, QStringLiteral("reward"), QString());
    }
    for (const auto& [size, suffix] : kSizes) {
        SCOPED_TRACE(suffix);
        ui::CoinLedgerState::Services services;
        services.client = repo->client();
        services.openPost = [](QString) -> QCoro::Task<void> { co_return; };
        ui::CoinLedgerState ledger({}, std::move(services));
        QmlViewHarness harness(size);
        load(harness, &ledger, "coins/CoinLedgerPage.qml", "controller");
        ledger.start();
        ASSERT_TRUE(harness.waitUntil([&] { return !ledger.loading() && ledger.hasMore(); }));
        ASSERT_TRUE(harness.waitUntil([&] { return harness.find(QStringLiteral("coin-ledger-row:0")); }));
        saveBoth(harness, QStringLiteral("coin-ledger-") + QString::fromLatin1(suffix));
        ledger.loadMore();
        ASSERT_TRUE(harness.waitUntil([&] { return !ledger.loading() && !ledger.hasMore(); }));
        EXPECT_EQ(ledger.rowModel().rowCount(), 25) << "the welcome grant, four entries and twenty rewards";
    }
}

TEST_F(CoinHubViewsTest, TheShopAndItsRedemptionDialog) {
    if (CORVENA_UNDER_SANITIZERS) {
        GTEST_SKIP() << "the sanitized build draws the page's frames too slowly for the screenshots' wait";
    }
    auto& desk = testserver::RewardDesk::of(*server);
    desk.account(meId).orders = {{{"id", "6a1f0c3e-9b2d-4e7a-8c5f-1d3b7e9a2c40"},
                                  {"productName", "专属头像框 · 30 天"},
                                  {"coins", "200"},
                                  {"status", "fulfilled"},
                                  {"fulfillment", "已发放到你的账号"}}};
    ui::RedemptionIntents intents;
    for (const auto& [size, suffix] : kSizes) {
        SCOPED_TRACE(suffix);
        const QString tail = QStringLiteral("-") + QString::fromLatin1(suffix);
        ui::RewardShopState shop(repo->client(), &intents, &notice);
        shop.setRepository(repo.get());
        QmlViewHarness harness(size);
        load(harness, &shop, "coins/RewardShopPage.qml", "controller");
        run(shop.refresh());
        ASSERT_TRUE(harness.waitUntil([&] { return harness.find(QStringLiteral("reward-shop-order:0")); }));
        saveBoth(harness, QStringLiteral("reward-shop") + tail);
        harness.click(
            harness.find(QStringLiteral("reward-shop-redeem:2b9e4f10-6a3c-4d8e-9f21-7c5a0e3b1d42")));
        ASSERT_TRUE(harness.waitUntil([&] {
            QQuickItem* confirm = harness.find(QStringLiteral("reward-redeem-confirm"));
            return shop.dialogOpen() && confirm != nullptr && confirm->isVisible();
        }));
        shop.setRecipient(QStringLiteral("林晓"));
        shop.setPhone(QStringLiteral("13800000000"));
        shop.setAddress(QStringLiteral("上海市徐汇区漕溪北路 1 号"));
        saveBoth(harness, QStringLiteral("reward-redeem-dialog") + tail);
        shop.cancelRedeem();
        ASSERT_TRUE(harness.waitUntil([&] { return !shop.dialogOpen(); }));
    }
}

}  // namespace
}  // namespace corvena::apitest
