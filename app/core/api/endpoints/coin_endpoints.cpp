/*
 * Turns coin, rewarded-session and post-boost calls into requests through _request and hands back
 * the server's JSON unread. Ids pass through _id before they enter a path, and caller-built
 * objects pass through wire::callerObject, so bad input stops a call before anything is sent. The
 * methods are coroutines that take their arguments by value: the values live in the coroutine
 * frame while the request is pending, and a failed check reaches the caller when the task is
 * awaited. The methods keep no state between calls.
 */
#include "core/api/endpoints/coin_endpoints.h"

#include "core/api/endpoints/endpoint_wire.h"
#include "core/base/errors.h"

namespace corvena::api {

namespace {

using wire::kGet;
using wire::kPost;

// An absent cursor gives an empty query, which asks for the first page. A cursor that is present
// goes out as given, even when its text is empty.
QueryItems cursorQuery(const std::optional<QString>& cursor) {
    QueryItems query;
    if (cursor) {
        query.append({QStringLiteral("cursor"), *cursor});
    }
    return query;
}

// Reads the key without changing the order. A missing key and a key of another JSON type fail
// alike; an empty text passes.
QString orderKey(const Json& order) {
    const auto key = order.find("idempotencyKey");
    if (key == order.end() || !key->is_string()) {
        throw TypeException("coin order \"idempotencyKey\" is not text");
    }
    return QString::fromStdString(key->get<std::string>());
}

QString boostPath(const QString& postId, const QString& rest = {}) {
    return QStringLiteral("/v1/post-boost/") + _id(postId) + rest;
}

}  // namespace

QCoro::Task<Json> CoinEndpoints::coinConfig() {
    auto request = _request(kGet, QStringLiteral("/v1/coins/config"));
    co_return co_await std::move(request);
}

QCoro::Task<Json> CoinEndpoints::coinOrders() {
    auto request = _request(kGet, QStringLiteral("/v1/coins/orders"));
    co_return co_await std::move(request);
}

QCoro::Task<Json> CoinEndpoints::coinOrder(QString orderId) {
    auto request = _request(kGet, QStringLiteral("/v1/coins/orders/") + _id(orderId));
    co_return co_await std::move(request);
}

QCoro::Task<Json> CoinEndpoints::createCoinOrder(Json order) {
    // The reference points into the by-value parameter, so `order` must not be moved from while
    // `body` is in use. Checking the object first makes a non-object fail as an invalid argument
    // and not as a key of the wrong type.
    const Json& body = wire::callerObject(order, "order");
    QString key = orderKey(body);
    auto request = _request(kPost, QStringLiteral("/v1/coins/orders"), {.body = body, .idempotencyKey = key});
    co_return co_await std::move(request);
}

QCoro::Task<Json> CoinEndpoints::cancelCoinOrder(QString orderId) {
    auto request = _request(kPost, QStringLiteral("/v1/coins/orders/%1/cancel").arg(_id(orderId)));
    co_return co_await std::move(request);
}

QCoro::Task<Json> CoinEndpoints::coinHistory(std::optional<QString> cursor) {
    auto request = _request(kGet, QStringLiteral("/v1/ecosystem/history"), {.query = cursorQuery(cursor)});
    co_return co_await std::move(request);
}

QCoro::Task<Json> CoinEndpoints::createRewardedSession() {
    auto request = _request(kPost, QStringLiteral("/v1/ecosystem/sessions"));
    co_return co_await std::move(request);
}

QCoro::Task<Json> CoinEndpoints::cancelRewardedSession(QString sessionId) {
    auto request = _request(kPost, QStringLiteral("/v1/ecosystem/sessions/%1/cancel").arg(_id(sessionId)));
    co_return co_await std::move(request);
}

QCoro::Task<Json> CoinEndpoints::redemptionOrders() {
    auto request = _request(kGet, QStringLiteral("/v1/rewards/redemptions/orders"));
    co_return co_await std::move(request);
}

QCoro::Task<Json> CoinEndpoints::postBoostState(QString postId) {
    auto request = _request(kGet, boostPath(postId));
    co_return co_await std::move(request);
}

QCoro::Task<Json> CoinEndpoints::quotePostBoost(QString postId, Json quote) {
    // Building the path first means a bad post id is reported before a bad quote object.
    const QString path = boostPath(postId, QStringLiteral("/quote"));
    auto request = _request(kPost, path, {.body = wire::callerObject(quote, "quote")});
    co_return co_await std::move(request);
}

QCoro::Task<Json> CoinEndpoints::purchasePostBoost(QString postId, Json purchase, QString idempotencyKey) {
    const QString path = boostPath(postId, QStringLiteral("/purchase"));
    auto request = _request(
        kPost, path,
        {.body = wire::callerObject(purchase, "purchase"), .idempotencyKey = std::move(idempotencyKey)});
    co_return co_await std::move(request);
}

QCoro::Task<Json> CoinEndpoints::postBoostOrder(QString orderId) {
    // Here "orders" stands where boostPath puts the post id, so this path is built directly:
    // boostPath would run the UUID check on that word.
    auto request = _request(kGet, QStringLiteral("/v1/post-boost/orders/") + _id(orderId));
    co_return co_await std::move(request);
}

QCoro::Task<Json> CoinEndpoints::reportSplashEvents(Json events) {
    // Only the outer list is checked; the entries go out as they are. An empty list still sends
    // {"events": []}.
    if (!events.is_array()) {
        wire::invalidArgument("events", "must be a JSON list", QString::fromStdString(events.dump()));
    }
    auto request = _request(kPost, QStringLiteral("/v1/telemetry/splash/batch"),
                            {.body = Json{{"events", std::move(events)}}, .reportTransportOutcome = false});
    co_return co_await std::move(request);
}

}  // namespace corvena::api
