// The coin hub against the local test server's reward desk: what it shows signed out
// and on the desktop host, a server-pending session checked and celebrated once per
// account, the celebrated list's limit, the pages it opens and the links it follows.
#include <gtest/gtest.h>

#include "core/payments/json_text.h"
#include "core/repository/social_scope.h"
#include "reward_desk.h"
#include "ui/coins/coin_hub_state.h"
#include "ui/coins/coin_ledger_state.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/navigator.h"
#include "ui/membership/membership_badge_fixture.h"

namespace corvena::apitest {
namespace {

using ui::CoinHubState;

class CoinHubTest : public MembershipBadgeTest {
protected:
    void TearDown() override {
        hubs.clear();
        navigator.popToHome();
        MembershipBadgeTest::TearDown();
    }
    CoinHubState& open(bool standalone, repository::SocialRepository* account) {
        scopes.push_back(std::make_unique<repository::SocialScope>(account));
        ui::CoinHubServices services;
        services.scope = scopes.back().get();
        services.routes.navigator = &navigator;
        services.routes.notices = &notice;
        services.routes.openUrl = [this](const QUrl& url) {
            opened.push_back(url);
            return true;
        };
        services.timers = timers;
        hubs.push_back(std::make_unique<CoinHubState>(std::move(services), standalone));
        return *hubs.back();
    }
    // Waits for the controller's first overview.
    CoinHubState& openLoaded(bool standalone) {
        CoinHubState& hub = open(standalone, repo.get());
        EXPECT_TRUE(waitUntil([&] { return hub.hasOverview(); }));
        return hub;
    }
    std::string celebratedKey() const {
        return "reward_celebrated_v1:" + repo->cacheNamespace().toStdString();
    }
    // A session the server holds as pending for the user, credited at its first claim.
    QString pendingSession() {
        auto& desk = testserver::RewardDesk::of(*server);
        desk.claimsBeforeCredit = 0;
        const QString id = QString::fromStdString(desk.openSession(meId)["id"].get<std::string>());
        desk.account(meId).pendingSessionId = id;
        return id;
    }

    ui::Navigator navigator;
    ui::AppNotice notice{std::make_shared<ManualTimers>()};
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::vector<std::unique_ptr<repository::SocialScope>> scopes;
    std::vector<std::unique_ptr<CoinHubState>> hubs;
    std::vector<QUrl> opened;
};

TEST_F(CoinHubTest, SignedOutAndOnTheDesktopTheVideoIsNotOpen) {
    CoinHubState& out = open(false, nullptr);
    CoinHubState& wallet = open(true, nullptr);
    CoinHubState& desktop = openLoaded(false);
    struct Case {
        CoinHubState* hub;
        const char* daily;
        const char* chip;
        const char* balance;
        const char* today;
    };
    for (const Case& c :
         {Case{&out, "", "金币账户", "—", "—"}, Case{&wallet, "", "金币账户", "—", "—"},
          Case{&desktop, "今日已获得奖励 0 次 · 剩余 5 / 5 次", "金币账户", "1,280.00", "+0.00"}}) {
        SCOPED_TRACE(c.daily);
        EXPECT_EQ(c.hub->pillText(), QStringLiteral("品牌激励 · 暂未开放"));
        EXPECT_EQ(c.hub->cardText(), QStringLiteral("新的品牌奖励内容正在准备，开放后可在这里观看。"));
        EXPECT_EQ(c.hub->mainLabel(), QStringLiteral("暂未开放"));
        EXPECT_FALSE(c.hub->mainEnabled());
        EXPECT_EQ(c.hub->dailyLine(), QString::fromUtf8(c.daily));
        EXPECT_EQ(c.hub->chipText(), QString::fromUtf8(c.chip));
        EXPECT_EQ(c.hub->balanceText(), QString::fromUtf8(c.balance));
        EXPECT_EQ(c.hub->todayText(), QString::fromUtf8(c.today));
    }
    EXPECT_EQ(out.emptyText(), QStringLiteral("登录后查看金币记录"));
    EXPECT_EQ(desktop.emptyText(), QStringLiteral("暂无金币流水"));
    EXPECT_EQ(desktop.history().size(), 1) << "the welcome grant";
    // Signed out nothing opens but the ledger with no rows.
    wallet.recharge();
    wallet.exchange();
    EXPECT_EQ(navigator.depth(), 0);
    wallet.openHistory();
    auto* ledger = qobject_cast<ui::CoinLedgerState*>(navigator.topController());
    ASSERT_NE(ledger, nullptr);
    EXPECT_EQ(ledger->rowModel().rowCount(), 0);
    EXPECT_EQ(ledger->endText(), QStringLiteral("暂无金币流水"));
}

TEST_F(CoinHubTest, AServerPendingSessionIsCheckedAndCelebratedOncePerAccount) {
    auto& desk = testserver::RewardDesk::of(*server);
    desk.claimsBeforeCredit = -1;
    const QString id = QString::fromStdString(desk.openSession(meId)["id"].get<std::string>());
    desk.account(meId).pendingSessionId = id;
    CoinHubState& wallet = openLoaded(true);
    CoinHubState& plaza = openLoaded(false);
    // Found verifying: the desktop still checks it.
    ASSERT_TRUE(waitUntil([&] { return plaza.verifying(); }));
    EXPECT_EQ(plaza.mainLabel(), QStringLiteral("查看核验结果"));
    EXPECT_EQ(plaza.mainIcon(), QStringLiteral("schedule"));
    EXPECT_TRUE(plaza.mainEnabled());

    // The claim loop's next round finds it credited. Its pause starts only once the
    // first claim is answered, so time moves on until the round has come.
    desk.sessions[id].claimsBeforeCredit = 0;
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& timer : timers->live()) {
            ManualTimers::fire(timer);
        }
        return !plaza.celebrationCoins().isEmpty();
    }));
    EXPECT_EQ(plaza.celebrationCoins(), QStringLiteral("30 金币"));
    EXPECT_EQ(plaza.creditedLine(), QStringLiteral("+30 金币已到账"));
    EXPECT_EQ(plaza.mainLabel(), QStringLiteral("继续观看"));
    EXPECT_TRUE(wallet.celebrationCoins().isEmpty()) << "the wallet never celebrates";
    EXPECT_EQ(plaza.balanceText(), QStringLiteral("1,310.00"));

    // A second plaza hub of the account waits while the first one celebrates.
    CoinHubState& other = openLoaded(false);
    ASSERT_TRUE(waitUntil([&] { return !other.creditedLine().isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(other.celebrationCoins().isEmpty());

    plaza.closeCelebration();
    ASSERT_TRUE(waitUntil([&] { return !plaza.celebrating(); }));
    const auto stored = preferences->value(celebratedKey());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, payments::Json::array({id.toStdString()}));
    // Once recorded, the credit is acknowledged without another dialog.
    run(other.rewardChanged());
    EXPECT_TRUE(other.celebrationCoins().isEmpty());
    EXPECT_FALSE(other.controller()->sessionId().has_value());
}

TEST_F(CoinHubTest, ACoveredHubCelebratesWhenItIsOnTopAgainAndKeepsTheLatestIds) {
    payments::Json ids = payments::Json::array();
    for (int i = 0; i < 300; ++i) {
        ids.push_back("old-" + std::to_string(i));
    }
    ASSERT_TRUE(preferences->set(celebratedKey(), ids));
    const QString id = pendingSession();
    CoinHubState& plaza = open(false, repo.get());
    plaza.setPageCurrent(false);
    ASSERT_TRUE(
        waitUntil([&] { return plaza.controller()->sessionId() == id && plaza.creditedLine() != ""; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(plaza.celebrationCoins().isEmpty()) << "another page covers the hub";

    plaza.setPageCurrent(true);
    ASSERT_TRUE(waitUntil([&] { return !plaza.celebrationCoins().isEmpty(); }));
    plaza.closeCelebration();
    ASSERT_TRUE(waitUntil([&] { return !plaza.celebrating(); }));
    const auto stored = preferences->value(celebratedKey());
    ASSERT_TRUE(stored && stored->is_array());
    EXPECT_EQ(stored->size(), 256U);
    EXPECT_EQ(stored->back(), id.toStdString());
    EXPECT_EQ(stored->front(), "old-45");
}

TEST_F(CoinHubTest, ThePagesOpenForTheAccountAndTheLedgerStartsWithTheHeldRows) {
    CoinHubState& wallet = openLoaded(true);
    wallet.recharge();
    EXPECT_EQ(navigator.topName(), QStringLiteral("coin-recharge"));
    navigator.pop();
    wallet.exchange();
    EXPECT_EQ(navigator.topName(), QStringLiteral("reward-shop"));
    navigator.pop();
    wallet.openHistory();
    EXPECT_EQ(navigator.topName(), QStringLiteral("coin-ledger"));
    auto* ledger = qobject_cast<ui::CoinLedgerState*>(navigator.topController());
    ASSERT_NE(ledger, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !ledger->loading(); }));
    EXPECT_EQ(ledger->rowModel().rowCount(), 1);
    navigator.pop();
    // A closed page has the hub read its figures again.
    const auto overviews = [&] {
        return server->log().withPath(QStringLiteral("/v1/ecosystem/overview")).size();
    };
    const std::size_t before = overviews();
    wallet.exchange();
    navigator.pop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(waitUntil([&] { return overviews() > before; }));
}

TEST_F(CoinHubTest, CampaignLinksOpenOnlyAsHttpsWithoutUserInformation) {
    struct Case {
        const char* link;
        bool opens;
    };
    for (const Case& c : {Case{"https://brand.example/story", true}, Case{"http://brand.example/", false},
                          Case{"https://user:secret@brand.example/", false}, Case{"https:///path", false},
                          Case{"brand.example", false}, Case{"https://bad host/", false}}) {
        EXPECT_EQ(CoinHubState::openableLink(QString::fromUtf8(c.link)), c.opens) << c.link;
    }
    server->state().setAppCampaigns(payments::Json::array({{{"id", "c1"},
                                                            {"sponsor", "晴空"},
                                                            {"title", "夏日"},
                                                            {"targetUrl", "https://brand.example/summer"}},
                                                           {{"id", "c2"},
                                                            {"sponsor", "阿尔法"},
                                                            {"title", "秋"},
                                                            {"targetUrl", "http://brand.example/"},
                                                            {"videoUrl", "https://v.example/a.mp4"}}}));
    CoinHubState& plaza = open(false, repo.get());
    ASSERT_TRUE(waitUntil([&] { return plaza.campaigns().size() == 2; }));
    EXPECT_EQ(plaza.campaigns()[0].toMap().value("sponsor").toString(), QStringLiteral("晴空 · 广告"));
    plaza.openCampaignLink(0);
    plaza.openCampaignLink(1);
    ASSERT_EQ(opened.size(), 1U);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://brand.example/summer")));
    plaza.openCampaignVideo(1);
    EXPECT_EQ(navigator.topName(), QStringLiteral("campaign-video"));
}

}  // namespace
}  // namespace corvena::apitest
