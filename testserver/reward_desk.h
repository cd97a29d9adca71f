#pragma once

#include <QObject>
#include <QString>
#include <map>
#include <optional>
#include <vector>

#include "server_types.h"

namespace corvena::testserver {

class TestServer;

// Each user's one coin wallet and its ledger, with the rewards around them: the
// rewarded-video configuration and overview, rewarded sessions with their
// claims, the coin ledger paged by cursor, the reward shop's catalogue and the
// redemption orders (one order per idempotency key; a resent key answers the
// first order and charges nothing). Post boosts and the ad account spend from
// the same wallet. Routes in routes/routes_rewards.cpp.
class RewardDesk : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    static constexpr int kLedgerPage = 20;
    // Every account starts with a grant, so the shop can be tried at once.
    static constexpr long long kWelcomeCoins = 1280;
    static constexpr long long kUnitsPerCoin = 1000000;

    struct Account {
        long long balanceUnits = 0;  // millionths of a coin
        long long todayCoins = 0;
        int usedToday = 0;
        int dailyLimit = 5;
        long long rewardCoins = 30;
        bool rewardedVideoEnabled = true;
        std::vector<Json> history;        // newest first
        std::vector<Json> recentCredits;  // as the overview lists them
        std::optional<QString> pendingSessionId;
        std::vector<Json> orders;  // newest first
    };
    struct Session {
        Json record;
        QString userId;
        // Claims answered "pending" before the credit; negative: never credited.
        int claimsBeforeCredit = 0;
        int claims = 0;
    };

    // The desk of this server, made on first use.
    static RewardDesk& of(TestServer& server);

    Account& account(const QString& userId);
    Json config(const QString& userId);
    Json overview(const QString& userId);
    Json openSession(const QString& userId);
    // Null when the session is not this user's.
    std::optional<Json> claim(const QString& userId, const QString& sessionId);
    // Unknown sessions answer "cancelled": false.
    std::optional<Json> cancel(const QString& userId, const QString& sessionId);
    // The page after `cursor` (an offset as text); a foreign cursor starts again.
    Json ledgerPage(const QString& userId, const QString& cursor);
    Json catalog() const;
    // An error text, or the order (created: charged now).
    struct Redemption {
        std::optional<Json> order;
        bool created = false;
        int errorStatus = 0;
        QString error;
    };
    Redemption redeem(const QString& userId, const Json& body);
    // Moves the balance and writes the ledger entry (newest first).
    void credit(const QString& userId, long long coins, const QString& kind, const QString& reason);
    void creditUnits(const QString& userId, long long units, const QString& kind, const QString& reason);
    // The wallet's balance in millionths of a coin (the account opened on first use).
    long long balanceUnits(const QString& userId) { return account(userId).balanceUnits; }
    // A decimal coin amount without trailing zero decimals: 2511750000 gives "2511.75".
    static std::string coinsText(long long units);

    std::map<QString, Session> sessions;
    std::vector<Json> products;
    // Claims of every new session answered "pending" first; negative: never credited.
    int claimsBeforeCredit = 1;
    std::map<std::string, Json> redemptionsByKey;
    std::vector<Json> redemptionRequests;  // the bodies as received
    std::vector<Json> splashEvents;        // splash telemetry as stored

private:
    std::map<QString, Account> _accounts;
};

}  // namespace corvena::testserver
