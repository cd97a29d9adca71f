#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <map>
#include <optional>
#include <vector>

#include "server_types.h"

namespace corvena::testserver {

class RewardDesk;
class ServerState;
class TestServer;

// Post boosts: the tier catalogue with its plans, paid from the user's coin
// wallet (the rewards desk's), the orders of each post and the purchases made under an
// idempotency key (a resent key answers the first purchase and charges
// nothing). Routes in routes/routes_boosts.cpp.
class BoostDesk : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    struct Plan {
        int days = 1;
        qint64 coins = 0;
        std::optional<qint64> originalCoins;
        QString badge;
        bool highlight = false;
    };
    struct Tier {
        QString id;
        QString name;
        QString style;
        QString description;
        bool enabled = true;
        std::vector<Plan> plans;
    };
    struct Order {
        QString id;
        QString userId;
        QString postId;
        QString tierId;
        QString tierName;
        int days = 0;
        qint64 coins = 0;
        QString status = QStringLiteral("active");
        QDateTime createdAt;  // UTC
        QDateTime expiresAt;  // UTC
    };
    // What a quote or a purchase works out; `error` set when the choice is refused.
    struct Figures {
        const Tier* tier = nullptr;
        const Plan* plan = nullptr;
        qint64 coins = 0;
        qint64 balanceUnits = 0;
        QDateTime expiresAt;
        bool upgrade = false;
        int errorStatus = 0;
        QString error;
    };

    // The desk of a test server, made on first use with the standard catalogue.
    static BoostDesk& of(TestServer& server);

    // The user's whole coins; the wallet holds millionths.
    qint64 balance(const QString& userId) const;
    void setBalance(const QString& userId, qint64 coins);

    // The running order of a post (the last one not expired), if any.
    const Order* activeOrder(const QString& postId, const QDateTime& now) const;
    Figures figures(const QString& userId, const QString& postId, const Json& body,
                    const QDateTime& now) const;
    Json stateJson(const QString& userId, const QString& postId, const QDateTime& now) const;

    // Charges the user and records the order; the post wears the boost.
    Json purchase(ServerState& state, const QString& userId, const QString& postId, const Figures& figures,
                  const QDateTime& now);

    std::vector<Tier> tiers;
    bool enabled = true;
    int maxDays = 90;
    // Changes whenever the catalogue does; a quote or purchase must echo it.
    QString revision = QStringLiteral("r1");
    std::vector<Order> orders;  // oldest first
    // The purchase answers by "<user id>:<idempotency key>".
    std::map<QString, Json> purchases;

private:
    RewardDesk* _wallet = nullptr;
};

}  // namespace corvena::testserver
