/*
 * Fetches the notification inbox and its state and marks entries as read, decoding each answer
 * into a model type. Decoding runs after the await inside the same coroutine, so a failed request
 * and an answer that fromJson rejects both surface when the caller awaits the task. The two read
 * calls return a notification page, like the listing does.
 */
#include "core/api/endpoints/notification_endpoints.h"

#include "core/api/endpoints/endpoint_wire.h"

namespace corvena::api {

QCoro::Task<model::SocialNotificationPage> NotificationEndpoints::notifications(
    bool unreadOnly, std::optional<QString> cursor) {
    QueryItems query = _pageQuery(30, cursor);
    // The filter is always sent: unreadOnly gives filter=unread, and false gives an explicit
    // filter=all. It is appended to the items that _pageQuery made for pages of 30.
    query.append({QStringLiteral("filter"), unreadOnly ? QStringLiteral("unread") : QStringLiteral("all")});
    auto request = _request(wire::kGet, QStringLiteral("/v1/notifications"), {.query = std::move(query)});
    co_return model::SocialNotificationPage::fromJson(co_await std::move(request));
}

QCoro::Task<model::SocialNotificationState> NotificationEndpoints::notificationState() {
    auto request = _request(wire::kGet, QStringLiteral("/v1/notifications/state"));
    co_return model::SocialNotificationState::fromJson(co_await std::move(request));
}

QCoro::Task<model::SocialNotificationPage> NotificationEndpoints::readNotifications(
    std::vector<QString> ids) {
    auto request = _request(wire::kPost, QStringLiteral("/v1/notifications/read"),
                            {.body = Json{{"ids", wire::idList(ids)}}});
    co_return model::SocialNotificationPage::fromJson(co_await std::move(request));
}

QCoro::Task<model::SocialNotificationPage> NotificationEndpoints::readObservedPostReplies(
    QString postId, std::vector<QString> ids) {
    const QString path = QStringLiteral("/v1/notifications/posts/%1/read-observed").arg(_id(postId));
    auto request = _request(wire::kPost, path, {.body = Json{{"ids", wire::idList(ids)}}});
    co_return model::SocialNotificationPage::fromJson(co_await std::move(request));
}

}  // namespace corvena::api
