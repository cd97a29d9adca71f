#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

#include "core/api/api_requester.h"

namespace corvena::api {

// Coins, rewarded sessions, reward redemption orders, post boosts and the
// splash-advert telemetry. Money in the caller's objects (decimal texts of
// minor units) is sent exactly as given.
class CoinEndpoints : public virtual ApiRequester {
public:
    QCoro::Task<Json> coinConfig();
    QCoro::Task<Json> coinOrders();
    QCoro::Task<Json> coinOrder(QString orderId);
    // The order object goes out unchanged; its "idempotencyKey" (which must
    // be a text, TypeException otherwise, before any request) is also the
    // header key.
    QCoro::Task<Json> createCoinOrder(Json order);
    QCoro::Task<Json> cancelCoinOrder(QString orderId);
    QCoro::Task<Json> coinHistory(std::optional<QString> cursor = std::nullopt);
    QCoro::Task<Json> createRewardedSession();
    QCoro::Task<Json> cancelRewardedSession(QString sessionId);
    QCoro::Task<Json> redemptionOrders();
    QCoro::Task<Json> postBoostState(QString postId);
    QCoro::Task<Json> quotePostBoost(QString postId, Json quote);
    QCoro::Task<Json> purchasePostBoost(QString postId, Json purchase, QString idempotencyKey);
    QCoro::Task<Json> postBoostOrder(QString orderId);
    // Telemetry: its outcome never marks the connection as troubled.
    QCoro::Task<Json> reportSplashEvents(Json events);
};

}  // namespace corvena::api
