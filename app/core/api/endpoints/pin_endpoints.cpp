/*
 * Lists and changes pinned messages, pins posts and recalls messages. Three methods pass their
 * answers through one shared check that turns the "items" list into a vector, so callers get JSON
 * objects or an exception. The post and recall calls bypass that check.
 */
#include "core/api/endpoints/pin_endpoints.h"

#include "core/api/endpoints/endpoint_wire.h"
#include "core/base/errors.h"

namespace corvena::api {

namespace {

// Shared by the chat and group listings, so changing it alters both. setChatPinnedMessage sends no
// such query.
const QueryItems kCurrentPins{{QStringLiteral("history"), QStringLiteral("false")}};

// The items are copied because callers pass a temporary answer that is gone once their statement
// ends. An empty list gives an empty vector, while a missing or non-list "items" throws.
std::vector<Json> pinnedMessages(const Json& answer) {
    const auto items = answer.find("items");
    if (items == answer.end() || !items->is_array()) {
        throw TypeException("pinned messages \"items\" is not a list");
    }
    std::vector<Json> pins;
    pins.reserve(items->size());
    for (const Json& item : *items) {
        // One bad entry fails the whole list, so a caller never receives a partial result.
        if (!item.is_object()) {
            throw TypeException("pinned message is not an object");
        }
        pins.push_back(item);
    }
    return pins;
}

}  // namespace

QCoro::Task<std::vector<Json>> PinEndpoints::chatPinnedMessages(QString chatId) {
    auto request = _request(wire::kGet, QStringLiteral("/v1/chats/%1/pinned-messages").arg(_id(chatId)),
                            {.query = kCurrentPins});
    co_return pinnedMessages(co_await std::move(request));
}

QCoro::Task<std::vector<Json>> PinEndpoints::groupPinnedMessages(QString groupId) {
    auto request = _request(wire::kGet, QStringLiteral("/v1/groups/%1/pinned-messages").arg(_id(groupId)),
                            {.query = kCurrentPins});
    co_return pinnedMessages(co_await std::move(request));
}

QCoro::Task<std::vector<Json>> PinEndpoints::setChatPinnedMessage(QString chatId, QString messageId,
                                                                  bool pinned) {
    const QString path = QStringLiteral("/v1/chats/%1/pinned-messages/%2").arg(_id(chatId), _id(messageId));
    auto request = _request(wire::kPut, path, {.body = Json{{"pinned", pinned}}});
    // The answer is checked only after the server has replied, so a TypeException here does not
    // mean that the pin change was refused.
    co_return pinnedMessages(co_await std::move(request));
}

QCoro::Task<> PinEndpoints::setPostPinned(QString postId, bool pinned) {
    auto request = _request(pinned ? wire::kPut : wire::kDelete,
                            QStringLiteral("/v1/feed/posts/%1/pin").arg(_id(postId)));
    co_await std::move(request);
}

QCoro::Task<Json> PinEndpoints::recallMessage(QString chatId, QString messageId) {
    const QString path = QStringLiteral("/v1/chats/%1/messages/%2").arg(_id(chatId), _id(messageId));
    auto request = _request(wire::kDelete, path);
    co_return co_await std::move(request);
}

}  // namespace corvena::api
