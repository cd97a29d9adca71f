// The test server's advertising bill: a campaign's budget is reserved when it
// is made, each confirmed impression is charged once at its placement's price,
// the spent budget ends the campaign, and the owner's ledger holds every row.
#include <gtest/gtest.h>

#include <QUrl>
#include <memory>

#include "advertiser_wallet.h"
#include "advertising_desk.h"
#include "boost_desk.h"
#include "signed_in_request.h"
#include "test_server.h"

namespace corvena::testserver {
namespace {

// Ann pays for the advertising and Ben sees it, each with a session of their own, so a test can
// send the same request as either. Amounts in the answers are whole millionths of a coin, written
// as text.
class AdvertisingBillingTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<TestServer>();
        ann = server->state().addUser(QStringLiteral("ann"), QStringLiteral("Ann")).id;
        ben = server->state().addUser(QStringLiteral("ben"), QStringLiteral("Ben")).id;
        annToken = server->state().createSession(ann).token;
        benToken = server->state().createSession(ben).token;
        // 10 coins are 10000000 units, the start of every balance expected below.
        BoostDesk::of(*server).setBalance(ann, 10);
        wallet().approveAtOnce = true;
    }

    AdvertiserWallet& wallet() { return AdvertiserWallet::of(*server); }

    Answer ask(const QByteArray& method, const QString& path, const QString& token, const Json& body = {}) {
        return askSignedIn(*server, method, path, token, body);
    }

    // Ann's campaign on the group placement (8.5 coins per thousand: 8500 millionths an impression).
    QString create(const char* budget) {
        // The idempotency key is fixed, which is enough because each test makes a single campaign
        // on its own server.
        const Answer made = ask("POST", QStringLiteral("/v1/advertising/wallet/campaigns"), annToken,
                                Json{{"title", "陶艺体验"},
                                     {"coverUrl", "https://corvena.example/cover.png"},
                                     {"placement", "group"},
                                     {"budgetMajor", budget},
                                     {"idempotencyKey", "k1"}});
        EXPECT_EQ(made.status, 200) << made.body.dump();
        return QString::fromStdString(made.body.value("id", ""));
    }

    // Ben is shown the group placement's ad; its ticket, empty when none shows.
    QString show() {
        const Answer shown = ask("GET", QStringLiteral("/v1/advertising/wallet/placement/group"), benToken);
        // When no campaign shows, "ad" is not an object and the ticket comes back empty, which the
        // tests use to see that a campaign has left the placement.
        const Json ad = shown.body.value("ad", Json());
        return ad.is_object() ? QString::fromStdString(ad.value("ticketId", "")) : QString();
    }

    // The token is a parameter so that a test can also confirm as somebody the ticket was not
    // given to.
    Answer confirm(const QString& ticket, const QString& token) {
        return ask("POST", QStringLiteral("/v1/advertising/wallet/impressions/") + ticket + "/confirm",
                   token);
    }

    // Reads the campaign afresh from Ann's list, so each call sees the state after the latest
    // confirmation. An id that is not listed gives a null value, on which the callers' value()
    // throws and fails the test.
    Json campaign(const QString& id) {
        const Answer listed = ask("GET", QStringLiteral("/v1/advertising/wallet/campaigns"), annToken);
        for (const Json& item : listed.body["items"]) {
            if (item.value("id", "") == id.toStdString()) {
                return item;
            }
        }
        return {};
    }

    // Ann's ledger rows of the campaign, oldest first, as "kind delta".
    std::vector<std::string> rows(const QString& id) {
        std::vector<std::string> found;
        const Answer ledger = ask("GET", QStringLiteral("/v1/advertising/wallet/ledger"), annToken);
        for (const Json& item : ledger.body["items"]) {
            if (item.value("campaignId", "") == id.toStdString()) {
                // The ledger lists the newest row first; inserting at the front turns that round.
                found.insert(found.begin(),
                             item.value("kind", "") + " " + item.value("deltaUnits", std::string()));
            }
        }
        return found;
    }

    std::string balance() {
        const Answer wallet = ask("GET", QStringLiteral("/v1/advertising/wallet"), annToken);
        return wallet.body["merchant"].value("balanceUnits", std::string());
    }

    std::unique_ptr<TestServer> server;
    QString ann;
    QString ben;
    QString annToken;
    QString benToken;
};

TEST_F(AdvertisingBillingTest, ConfirmedImpressionsSpendTheBudgetUntilItEndsTheCampaign) {
    // 0.02 coins are 20000 units. At 8500 an impression that pays for two in full (17000) and
    // leaves 3000 for a third, so the budget ends on a partial charge.
    const QString id = create("0.02");
    ASSERT_FALSE(id.isEmpty());
    // 10000000 - 20000 = 9980000, taken before any impression is shown.
    EXPECT_EQ(balance(), "9980000") << "the budget is reserved";

    const QString first = show();
    ASSERT_FALSE(first.isEmpty());
    // Only the viewer the ticket was given to confirms it.
    EXPECT_EQ(confirm(first, annToken).status, 404);
    // The refused confirmation charged nothing and did not use up the ticket, which Ben confirms
    // next.
    EXPECT_EQ(campaign(id).value("spentUnits", ""), "0");
    const Answer confirmed = confirm(first, benToken);
    EXPECT_EQ(confirmed.status, 200);
    EXPECT_EQ(confirmed.body.value("charged", false), true);
    // The same ticket again, as after a lost answer: confirmed, not charged twice.
    EXPECT_EQ(confirm(first, benToken).status, 200);
    // Still one charge of 8500 after two confirmations of the same ticket.
    EXPECT_EQ(campaign(id).value("spentUnits", ""), "8500");

    // A ticket handed out before the budget ran out but confirmed after it.
    const QString late = show();
    // Each show() here hands out a new ticket, so this is a second charge while the late ticket
    // stays open.
    ASSERT_EQ(confirm(show(), benToken).status, 200);
    // 17000 of 20000 is spent. The 3000 left is less than a full impression, yet the campaign runs
    // on until nothing remains.
    EXPECT_EQ(campaign(id).value("state", ""), "active");
    // The last impression is charged what was left, and the campaign ends.
    ASSERT_EQ(confirm(show(), benToken).status, 200);
    const Json ended = campaign(id);
    // 8500 + 8500 + 3000 = 20000: the last charge is cut to the remainder, so spending never
    // passes the budget.
    EXPECT_EQ(ended.value("spentUnits", ""), "20000");
    EXPECT_EQ(ended.value("state", ""), "stopped");
    EXPECT_EQ(ended.value("statusLabel", ""), "预算已用完");
    EXPECT_EQ(ended.value("impressions", 0), 3);
    EXPECT_TRUE(show().isEmpty()) << "an ended campaign is no longer shown";
    const Answer unpaid = confirm(late, benToken);
    EXPECT_EQ(unpaid.status, 200);
    // The late ticket is accepted but costs nothing. The default is true, so an answer without the
    // field fails here.
    EXPECT_EQ(unpaid.body.value("charged", true), false);

    // The three spend rows add up to the reserve row, and the unpaid late ticket leaves no row.
    EXPECT_EQ(rows(id), (std::vector<std::string>{"advertising_reserve -20000", "advertising_spend -8500",
                                                  "advertising_spend -8500", "advertising_spend -3000"}));
    EXPECT_EQ(balance(), "9980000") << "spending comes out of the reservation, not the balance";
    const Answer wallet = ask("GET", QStringLiteral("/v1/advertising/wallet"), annToken);
    EXPECT_EQ(wallet.body["stats"].value("impressions", 0), 3);
    EXPECT_EQ(wallet.body["stats"].value("spentUnits", ""), "20000");
    // Nothing is left to release.
    EXPECT_EQ(ask("POST", QStringLiteral("/v1/advertising/wallet/campaigns/") + id + "/state", annToken,
                  Json{{"state", "stopped"}})
                  .status,
              409);
}

TEST_F(AdvertisingBillingTest, StoppingReleasesWhatTheImpressionsLeft) {
    // One coin reserves 1000000 units; one impression takes 8500, so stopping has 991500 to give
    // back.
    const QString id = create("1");
    ASSERT_EQ(confirm(show(), benToken).status, 200);
    const Answer stopped = ask("POST", QStringLiteral("/v1/advertising/wallet/campaigns/") + id + "/state",
                               annToken, Json{{"state", "stopped"}});
    ASSERT_EQ(stopped.status, 200) << stopped.body.dump();
    EXPECT_EQ(rows(id), (std::vector<std::string>{"advertising_reserve -1000000", "advertising_spend -8500",
                                                  "advertising_release 991500"}));
    // 10000000 - 1000000 + 991500 = 9991500, which is the opening balance less the one impression.
    EXPECT_EQ(balance(), "9991500");
    EXPECT_TRUE(show().isEmpty());
}

// A price is in coins per thousand impressions and a coin is 1000000 units, so one impression
// costs the price times 1000: 8.5 gives 8500. Prices may be numbers or text, with spaces around
// it. Text that is no number, zero, a negative price and a disabled placement all give 0.
TEST(AdvertisingPriceTest, APlacementsPricePerThousandGivesOneImpressionsCharge) {
    // The wallet stands alone without a server, since the price is worked out from its placements
    // list.
    AdvertiserWallet wallet;
    const struct {
        Json price;
        bool enabled;
        qint64 units;
    } cases[] = {
        {12, true, 12000}, {"8.5", true, 8500}, {" 6 ", true, 6000}, {0.75, true, 750},
        {"abc", true, 0},  {0, true, 0},        {-3, true, 0},       {10, false, 0},
    };
    for (const auto& c : cases) {
        wallet.placements =
            Json::array({Json{{"placement", "group"}, {"enabled", c.enabled}, {"cpmCoins", c.price}}});
        EXPECT_EQ(wallet.impressionUnits(QStringLiteral("group")), c.units) << c.price.dump();
    }
    // The list still holds only "group" from the last case, so "feed" has no entry at all.
    EXPECT_EQ(wallet.impressionUnits(QStringLiteral("feed")), 0) << "a placement not offered";
}

}  // namespace
}  // namespace corvena::testserver
