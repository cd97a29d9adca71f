/*
 * Turns advertising calls into HTTP requests and hands back the JSON answers as they arrive,
 * without reading them. Each method first builds its path, query or body from its arguments, then
 * starts one request and awaits it, so an argument that is refused stops the call before anything
 * is sent. The methods are coroutines: such an exception reaches the caller when the returned task
 * is awaited, not at the call itself. They keep nothing between calls and need no order among
 * themselves.
 */
#include "core/api/endpoints/advertising_endpoints.h"

#include "core/api/endpoints/endpoint_wire.h"

namespace corvena::api {

namespace {

using wire::kGet;
using wire::kPost;

// Prefix for the wallet routes only. Placement, campaign feedback and order also have routes
// directly under /v1/advertising, so those paths are spelled out where they are used.
const QString kWallet = QStringLiteral("/v1/advertising/wallet");

// No chat gives an empty query, so the parameter is left out altogether. A chat id that is present
// but empty is still sent, as chatId with an empty value, because only the optional is tested.
QueryItems chatQuery(const std::optional<QString>& chatId) {
    QueryItems query;
    if (chatId) {
        query.append({QStringLiteral("chatId"), *chatId});
    }
    return query;
}

}  // namespace

QCoro::Task<Json> AdvertisingEndpoints::advertisingPlacement(QString placement,
                                                             std::optional<QString> chatId) {
    const QString path =
        QStringLiteral("/v1/advertising/placement/") + wire::pathSegment(placement, "placement");
    // The task is kept in a local and awaited in the next statement, so the temporaries of this
    // call are gone before the coroutine suspends. Whatever the request needs later must be its
    // own copy. The other methods follow the same pattern.
    auto request = _request(kGet, path, {.query = chatQuery(chatId)});
    co_return co_await std::move(request);
}

QCoro::Task<Json> AdvertisingEndpoints::advertisingWalletPlacement(QString placement,
                                                                   std::optional<QString> chatId) {
    const QString path = kWallet + QStringLiteral("/placement/") + wire::pathSegment(placement, "placement");
    auto request = _request(kGet, path, {.query = chatQuery(chatId)});
    co_return co_await std::move(request);
}

QCoro::Task<Json> AdvertisingEndpoints::confirmAdvertisingImpression(QString impressionId) {
    // The arg call binds to the literal alone, before the prefix is joined on, so a percent sign
    // in the prefix could never be taken for the placeholder.
    auto request =
        _request(kPost, kWallet + QStringLiteral("/impressions/%1/confirm").arg(_id(impressionId)));
    co_return co_await std::move(request);
}

QCoro::Task<Json> AdvertisingEndpoints::advertisingImpressionFeedback(QString impressionId, QString action) {
    const QString path = kWallet + QStringLiteral("/impressions/%1/feedback").arg(_id(impressionId));
    auto request = _request(kPost, path, {.body = Json{{"action", wire::text(action)}}});
    co_return co_await std::move(request);
}

QCoro::Task<Json> AdvertisingEndpoints::advertisingFeedback(QString campaignId, QString action) {
    // Feedback on a campaign lies outside the wallet prefix, while feedback on an impression lies
    // under it. The two ids are not interchangeable.
    const QString path = QStringLiteral("/v1/advertising/campaigns/%1/feedback").arg(_id(campaignId));
    auto request = _request(kPost, path, {.body = Json{{"action", wire::text(action)}}});
    co_return co_await std::move(request);
}

QCoro::Task<Json> AdvertisingEndpoints::advertisingPreference() {
    auto request = _request(kGet, kWallet + QStringLiteral("/preference"));
    co_return co_await std::move(request);
}

QCoro::Task<Json> AdvertisingEndpoints::setAdvertisingDisabled(bool disabled) {
    auto request =
        _request(kPost, kWallet + QStringLiteral("/preference"), {.body = Json{{"disabled", disabled}}});
    co_return co_await std::move(request);
}

QCoro::Task<Json> AdvertisingEndpoints::advertisingWallet() {
    auto request = _request(kGet, kWallet);
    co_return co_await std::move(request);
}

QCoro::Task<Json> AdvertisingEndpoints::advertisingLedger(std::optional<QString> cursor) {
    QueryItems query;
    // Without a cursor the query stays empty and the request names no position. A cursor is passed
    // on exactly as given.
    if (cursor) {
        query.append({QStringLiteral("cursor"), *cursor});
    }
    auto request = _request(kGet, kWallet + QStringLiteral("/ledger"), {.query = std::move(query)});
    co_return co_await std::move(request);
}

QCoro::Task<Json> AdvertisingEndpoints::advertisingTopups() {
    auto request = _request(kGet, kWallet + QStringLiteral("/topups"));
    co_return co_await std::move(request);
}

QCoro::Task<Json> AdvertisingEndpoints::advertisingTopup(QString topupId) {
    auto request = _request(kGet, kWallet + QStringLiteral("/topups/") + _id(topupId));
    co_return co_await std::move(request);
}

QCoro::Task<Json> AdvertisingEndpoints::advertisingWalletCampaigns() {
    auto request = _request(kGet, kWallet + QStringLiteral("/campaigns"));
    co_return co_await std::move(request);
}

QCoro::Task<Json> AdvertisingEndpoints::createAdvertisingWalletCampaign(Json campaign) {
    // The caller's object becomes the whole body, whereas the other posts here build their own or
    // send none. It passes through callerObject while the arguments are built, so a throw there
    // comes before the request.
    auto request = _request(kPost, kWallet + QStringLiteral("/campaigns"),
                            {.body = wire::callerObject(campaign, "campaign")});
    co_return co_await std::move(request);
}

QCoro::Task<Json> AdvertisingEndpoints::updateAdvertisingCampaignState(QString campaignId, QString state) {
    // Changing a campaign's state goes through the wallet prefix, unlike its feedback and order
    // routes, which take the same campaign id.
    const QString path = kWallet + QStringLiteral("/campaigns/%1/state").arg(_id(campaignId));
    auto request = _request(kPost, path, {.body = Json{{"state", wire::text(state)}}});
    co_return co_await std::move(request);
}

QCoro::Task<Json> AdvertisingEndpoints::advertisingOrder(QString campaignId) {
    auto request = _request(kGet, QStringLiteral("/v1/advertising/campaigns/%1/order").arg(_id(campaignId)));
    co_return co_await std::move(request);
}

}  // namespace corvena::api
