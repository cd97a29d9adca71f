// The test server keeps one coin wallet per user: the coin hub's overview, a
// post's boost page and the ad centre read the same balance, and boosts,
// campaign budgets and their release move it with a line in the coin ledger.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "advertiser_wallet.h"
#include "boost_desk.h"
#include "reward_desk.h"
#include "signed_in_request.h"
#include "test_server.h"

namespace corvena::testserver {
namespace {

// One user with one post, which gives the boost page something to be asked about. The wallet's
// balance is not set here, so the tests start from the welcome coins.
class CoinWalletTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<TestServer>();
        ann = server->state().addUser(QStringLiteral("ann"), QStringLiteral("Ann")).id;
        token = server->state().createSession(ann).token;
        postId = server->state().addPost(ann, QStringLiteral("周末去爬山")).id;
        AdvertiserWallet::of(*server).approveAtOnce = true;
    }

    // Expects status 200 of every request, so a step that the server refuses is reported with its
    // path and body. The expectation does not stop the test; the body is returned either way.
    Json ask(const QByteArray& method, const QString& path, const Json& body = {},
             const QByteArray& key = {}) {
        // The key travels as a header and only when given: the boost purchase sends one, while the
        // campaign carries its key in the body.
        const Answer answer =
            askSignedIn(*server, method, path, token, body,
                        key.isEmpty() ? HeaderList{} : HeaderList{{"idempotency-key", key}});
        EXPECT_EQ(answer.status, 200)
            << method.constData() << ' ' << qPrintable(path) << ' ' << answer.body.dump();
        return answer.body;
    }

    // The balance as the coin hub, the boost page and the ad centre read it.
    std::vector<std::string> balances() {
        // The ad centre answers in units and the other two in coin text, so its figure is
        // converted before the three are compared.
        const Json units = ask("GET", QStringLiteral("/v1/advertising/wallet"))["merchant"]["balanceUnits"];
        return {ask("GET", QStringLiteral("/v1/ecosystem/overview")).value("balance", ""),
                ask("GET", QStringLiteral("/v1/post-boost/") + postId).value("balance", ""),
                RewardDesk::coinsText(std::stoll(units.get<std::string>()))};
    }

    std::unique_ptr<TestServer> server;
    QString ann;
    QString token;
    QString postId;
    // Set by the step that reserves the budget and read by the one that stops the campaign.
    QString campaignId;
};

// Walks one wallet through a list of steps. Each starts from the balance the one before left, so
// their order matters. After each, the three readings must agree and the newest ledger line must
// name the movement and the balance it led to.
TEST_F(CoinWalletTest, TheCoinHubTheBoostPageAndTheAdCentreReadOneWallet) {
    const BoostDesk::Tier& tier = BoostDesk::of(*server).tiers.front();
    const BoostDesk::Plan& plan = tier.plans.front();
    // Tier, days and revision are taken from the desk itself, so the purchase matches what it
    // offers at the moment.
    const Json boost{{"revision", BoostDesk::of(*server).revision.toStdString()},
                     {"tier", tier.id.toStdString()},
                     {"days", plan.days}};
    // The later steps count from this figure: 12.25 coins reserved take 12250000 units off it, and
    // stopping before any impression brings it back in full.
    const long long afterBoost = (RewardDesk::kWelcomeCoins - plan.coins) * RewardDesk::kUnitsPerCoin;
    const struct {
        const char* step;
        std::function<void()> act;
        long long units;
        const char* ledgerKind;
    } steps[] = {
        {"opened", [] {}, RewardDesk::kWelcomeCoins * RewardDesk::kUnitsPerCoin, "admin_coin_grant"},
        {"boost",
         [&] {
             ask("POST", QStringLiteral("/v1/post-boost/") + postId + QStringLiteral("/purchase"), boost,
                 "b1");
         },
         afterBoost, "post_boost_purchase"},
        {"campaign budget reserved",
         [&] {
             campaignId =
                 QString::fromStdString(ask("POST", QStringLiteral("/v1/advertising/wallet/campaigns"),
                                            Json{{"title", "陶艺体验"},
                                                 {"coverUrl", "https://corvena.example/cover.png"},
                                                 {"placement", "group"},
                                                 {"budgetMajor", "12.25"},
                                                 {"idempotencyKey", "k1"}})
                                            .value("id", ""));
         },
         afterBoost - 12250000, "advertising_reserve"},
        {"campaign stopped, budget back",
         [&] {
             ask("POST", QStringLiteral("/v1/advertising/wallet/campaigns/") + campaignId + "/state",
                 Json{{"state", "stopped"}});
         },
         afterBoost, "advertising_release"},
    };
    // The first step does nothing, which checks the welcome coins and their ledger line before
    // anything is spent.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        step.act();
        const std::string expected = RewardDesk::coinsText(step.units);
        EXPECT_EQ(balances(), (std::vector<std::string>{expected, expected, expected}));
        // History is newest first, so entry 0 belongs to the step just made.
        const Json newest = ask("GET", QStringLiteral("/v1/ecosystem/overview"))["history"][0];
        EXPECT_EQ(newest.value("kind", ""), step.ledgerKind);
        EXPECT_EQ(newest.value("balanceAfter", ""), expected);
    }
}

// A coin is 1000000 units, so 2511750000 reads as 2511.75. Zeros are dropped only at the end of
// the fraction: 125 keeps those after the point as 0.000125, and 1280000000 loses the point but
// stays 1280. Below one coin a leading zero remains, with the sign before it, as in -0.5.
TEST(CoinTextTest, MillionthsReadAsCoinsWithoutTrailingZeros) {
    const struct {
        long long units;
        const char* text;
    } cases[] = {{0, "0"},          {1280000000, "1280"},  {2511750000, "2511.75"},
                 {125, "0.000125"}, {-12250000, "-12.25"}, {-500000, "-0.5"}};
    for (const auto& c : cases) {
        EXPECT_EQ(RewardDesk::coinsText(c.units), c.text) << c.units;
    }
}

}  // namespace
}  // namespace corvena::testserver
