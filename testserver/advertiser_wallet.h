#pragma once

#include <QObject>
#include <QString>
#include <map>
#include <vector>

#include "server_types.h"

namespace corvena::testserver {

class TestServer;

// The advertisers' side: each user's ad account (spending from the user's one
// coin wallet, the rewards desk's, in millionths of a coin), the campaigns they created under an idempotency
// key, the ledger of reservations, spending and releases, and wallet top-ups. A campaign that review approves
// shows on its placement through the advertising desk; each confirmed impression is charged to its budget at
// the placement's price, and a spent budget ends the campaign. Routes in routes/routes_advertiser_wallet.cpp.
class AdvertiserWallet : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    static constexpr qint64 kUnitsPerCoin = 1000000;

    struct Campaign {
        QString id;
        QString userId;
        QString title;
        QString body;
        QString targetUrl;
        QString coverUrl;
        QString placement;
        qint64 budgetUnits = 0;
        qint64 spentUnits = 0;
        // One impression: the placement's price per thousand when the campaign was made.
        qint64 impressionUnits = 0;
        qint64 impressions = 0;
        qint64 clicks = 0;
        QString state = QStringLiteral("draft");
        QString statusLabel;
        QString reviewStatus = QStringLiteral("pending");
        QString createdAt;
    };
    struct LedgerEntry {
        QString id;
        QString kind;
        Json deltaUnits;  // text: a decimal integer
        QString currency = QStringLiteral("COIN");
        Json unitsPerMajor = kUnitsPerCoin;
        QString createdAt;
        QString campaignId;
    };
    struct Account {
        QString status = QStringLiteral("active");
        qint64 impressions = 0;
        qint64 clicks = 0;
        qint64 legacySpentUnits = 0;
        QString portalId;
        std::vector<LedgerEntry> ledger;  // oldest first
    };
    struct Topup {
        QString id;
        QString userId;
        QString status;
        qint64 units = 0;
    };

    static AdvertiserWallet& of(TestServer& server);

    // The user's account, opened on first use.
    Account& account(const QString& userId);
    // The coins the user can spend on campaigns: the whole coin wallet.
    qint64 balanceUnits(const QString& userId);
    Json walletJson(const QString& userId);
    // Newest first.
    Json campaignsJson(const QString& userId) const;
    Json campaignJson(const Campaign& campaign) const;
    Campaign* campaign(const QString& userId, const QString& id);
    // The ledger page starting at the cursor ("" for the first page): newest first.
    Json ledgerPage(const QString& userId, const QString& cursor);

    // Reserves the budget and records the campaign; a key seen before answers
    // its campaign again. Throws std::invalid_argument(message) for a refused form,
    // std::length_error("金币不足") when the budget exceeds the balance.
    Json create(const QString& userId, const Json& body);
    // "active", "paused" or "stopped"; throws std::logic_error(message) when refused.
    Json changeState(Campaign& campaign, const QString& state);
    // Approves a campaign waiting for review and starts its delivery.
    void approve(Campaign& campaign);
    // Puts an active campaign on its placement (seeded campaigns come in active).
    void deliver(const Campaign& campaign) { showOnDesk(campaign); }
    // A confirmed impression of the campaign: charged at its price, at most what
    // is left of its budget, with a spending row in its owner's ledger; the
    // budget spent, the campaign ends. False when nothing could be charged.
    bool chargeImpression(const QString& campaignId);
    void countClick(const QString& campaignId);
    Campaign* campaignById(const QString& id);
    // Millionths of a coin for one impression of the placement; 0 when closed.
    qint64 impressionUnits(const QString& placement) const;

    QString addTopup(const QString& userId, const QString& status, qint64 units = 10 * kUnitsPerCoin);
    void addLedgerEntry(const QString& userId, LedgerEntry entry);

    // The placements offered to advertisers (the wallet's "placements").
    Json placements = Json::array({Json{{"placement", "feed"}, {"enabled", true}, {"cpmCoins", 12}},
                                   Json{{"placement", "group"}, {"enabled", true}, {"cpmCoins", "8.5"}},
                                   Json{{"placement", "assistant"}, {"enabled", true}, {"cpmCoins", 6}},
                                   Json{{"placement", "ecosystem"}, {"enabled", false}, {"cpmCoins", 10}}});
    // The demo's review approves every new campaign at once.
    bool approveAtOnce = false;
    int ledgerPageSize = 20;
    std::vector<Campaign> campaigns;  // oldest first
    std::map<QString, Topup> topups;  // by id

private:
    // Moves the user's coins with a line in the coin ledger.
    void moveCoins(const QString& userId, qint64 units, const QString& kind, const QString& reason);
    void showOnDesk(const Campaign& campaign);
    void takeOffDesk(const Campaign& campaign);

    std::map<QString, Account> _accounts;
    std::map<QString, QString> _keys;  // "<user>:<key>" → campaign id
};

}  // namespace corvena::testserver
