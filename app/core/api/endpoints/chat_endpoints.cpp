/*
 * Sends the requests for chats, messages and a few per-user lookups. Ids are placed in the path or
 * body first, then one request is started and awaited. Most answers go back as plain JSON, while
 * lists are turned into pages and the direct policy into its model type. Where a method takes an
 * idempotency key, it travels in the request options and not in the body; the caller supplies it,
 * so only the caller can keep it the same when repeating a send.
 */
#include "core/api/endpoints/chat_endpoints.h"

#include "core/api/endpoints/endpoint_wire.h"

namespace corvena::api {

namespace {

// Adds the slash itself, so a leaf is given without one. It may span segments, as "messages/sync"
// does, and is appended unescaped, which suits the fixed literals used here. A null leaf gives the
// path of the chat itself.
QString chatPath(const QString& chatId, const char* leaf = nullptr) {
    QString path = QStringLiteral("/v1/chats/") + _id(chatId);
    if (leaf != nullptr) {
        path += QLatin1Char('/') + QLatin1String(leaf);
    }
    return path;
}

}  // namespace

QCoro::Task<ApiPage<Json>> ChatEndpoints::chats(std::optional<QString> cursor) {
    auto request = _request(wire::kGet, QStringLiteral("/v1/chats"),
                            RequestOptions{.query = _pageQuery(kChatPageSize, cursor)});
    const Json answer = co_await std::move(request);
    co_return _page(answer);
}

QCoro::Task<Json> ChatEndpoints::chat(QString chatId) {
    auto request = _request(wire::kGet, chatPath(chatId));
    co_return co_await std::move(request);
}

QCoro::Task<Json> ChatEndpoints::createDirectChat(QString peerId, QString idempotencyKey) {
    auto request = _request(
        wire::kPost, QStringLiteral("/v1/chats/direct"),
        RequestOptions{.body = Json{{"peerId", wire::text(_id(peerId))}}, .idempotencyKey = idempotencyKey});
    co_return co_await std::move(request);
}

QCoro::Task<Json> ChatEndpoints::chatDirectory(QString query) {
    // The search text is sent even when trimming leaves it empty, so a blank search still asks the
    // server, with an empty q.
    const QueryItems parameters{{QStringLiteral("q"), query.trimmed()},
                                {QStringLiteral("limit"), QString::number(kDirectorySize)}};
    auto request =
        _request(wire::kGet, QStringLiteral("/v1/chats/search"), RequestOptions{.query = parameters});
    co_return co_await std::move(request);
}

QCoro::Task<ApiPage<Json>> ChatEndpoints::messages(QString chatId, int limit, std::optional<QString> cursor) {
    const QString path = chatPath(chatId, "messages");
    // The limit is handed on as the caller gave it, with no bounds applied in this method. The
    // answer then goes through _messagePage, not the _page used for the chat list.
    auto request = _request(wire::kGet, path, RequestOptions{.query = _pageQuery(limit, cursor)});
    const Json answer = co_await std::move(request);
    co_return _messagePage(answer);
}

QCoro::Task<Json> ChatEndpoints::syncMessages(QString chatId, QString after, QString cursor, QString since) {
    const QString path = chatPath(chatId, "messages/sync");
    // All four parameters are sent each time, including empty ones, so the server sees an empty
    // after, since or cursor rather than a missing one.
    const QueryItems parameters{{QStringLiteral("after"), after},
                                {QStringLiteral("since"), since},
                                {QStringLiteral("cursor"), cursor},
                                {QStringLiteral("limit"), QString::number(kSyncPageSize)}};
    auto request = _request(wire::kGet, path, RequestOptions{.query = parameters});
    co_return co_await std::move(request);
}

QCoro::Task<Json> ChatEndpoints::sendMessage(QString chatId, QString body, int encryptionVersion,
                                             QString idempotencyKey, SendMessageOptions options) {
    const QString path = chatPath(chatId, "messages");
    Json payload{{"body", wire::text(body)}, {"encryptionVersion", encryptionVersion}};
    // The single attachment and the list are independent members: with both set, both are sent. An
    // empty list is left out instead of going out as an empty array.
    if (options.attachmentId) {
        payload["attachmentId"] = wire::text(_id(*options.attachmentId));
    }
    if (!options.attachmentIds.empty()) {
        payload["attachmentIds"] = wire::idList(options.attachmentIds);
    }
    if (options.replyToMessageId) {
        payload["replyToMessageId"] = wire::text(_id(*options.replyToMessageId));
    }
    auto request = _request(wire::kPost, path,
                            RequestOptions{.body = std::move(payload), .idempotencyKey = idempotencyKey});
    co_return co_await std::move(request);
}

QCoro::Task<Json> ChatEndpoints::forwardMessage(QString sourceChatId, QString messageId, QString targetChatId,
                                                QString idempotencyKey, std::vector<QString> messageIds) {
    // Two or more ids make a bundle. With three ids the request goes to forward-bundle and
    // messageId is not read; with none or one it goes to forwards, carries messageId, and the list
    // is not read. A caller forwarding one message must therefore put it in messageId.
    const bool bundle = messageIds.size() >= 2;
    // The path names the chat that receives the message; the chat it comes from goes in the body.
    // Swapping them would forward the wrong way.
    const QString path = chatPath(targetChatId, bundle ? "forward-bundle" : "forwards");
    Json body{{"sourceChatId", wire::text(_id(sourceChatId))}};
    if (bundle) {
        body["messageIds"] = wire::idList(messageIds);
    } else {
        body["messageId"] = wire::text(_id(messageId));
    }
    auto request = _request(wire::kPost, path,
                            RequestOptions{.body = std::move(body), .idempotencyKey = idempotencyKey});
    co_return co_await std::move(request);
}

QCoro::Task<> ChatEndpoints::hideDirectChat(QString chatId, BigInt throughSequence) {
    const QString path = chatPath(chatId, "hidden");
    // A sequence may exceed every JSON number type: only its decimal text is exact.
    Json body{{"throughSequence", toDecimal(throughSequence)}};
    auto request = _request(wire::kPut, path, RequestOptions{.body = std::move(body)});
    // The answer is dropped, but the await is still needed: it makes the caller wait for the
    // request and passes on its failure.
    co_await std::move(request);
}

QCoro::Task<Json> ChatEndpoints::setChatEncryption(QString chatId, QString mode, int expectedVersion) {
    const QString path = chatPath(chatId, "encryption");
    // The expected version is sent just as the caller gave it; the current one is not read first.
    Json body{{"mode", wire::text(mode)}, {"expectedVersion", expectedVersion}};
    auto request = _request(wire::kPut, path, RequestOptions{.body = std::move(body)});
    co_return co_await std::move(request);
}

QCoro::Task<Json> ChatEndpoints::setPushChatMuted(QString chatId, bool muted) {
    // Muting has its own route under /v1/push, so chatPath does not apply.
    auto request = _request(wire::kPut, QStringLiteral("/v1/push/chats/") + _id(chatId),
                            RequestOptions{.body = Json{{"muted", muted}}});
    co_return co_await std::move(request);
}

QCoro::Task<model::DirectMessagePolicy> ChatEndpoints::directMessagePolicy(QString chatId) {
    // The call checks in CallEndpoints read this same route, so a change to its answer or model
    // affects both.
    auto request = _request(wire::kGet, chatPath(chatId, "direct-policy"));
    const Json answer = co_await std::move(request);
    co_return model::DirectMessagePolicy::fromJson(answer);
}

QCoro::Task<Json> ChatEndpoints::userPresence(QString userId) {
    auto request =
        _request(wire::kGet, QStringLiteral("/v1/users/") + _id(userId) + QStringLiteral("/presence"));
    co_return co_await std::move(request);
}

QCoro::Task<QString> ChatEndpoints::resolveUserId(QString userKey) {
    // The key is not passed through _id here, as it need not be an id yet; resolving it is left to
    // _resolveUserKey.
    auto resolving = _resolveUserKey(userKey);
    co_return co_await std::move(resolving);
}

}  // namespace corvena::api
