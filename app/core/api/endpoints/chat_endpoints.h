#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>
#include <vector>

#include "core/api/api_requester.h"
#include "core/api/api_values.h"
#include "core/api/endpoints/user_lookup_endpoints.h"
#include "core/base/big_int.h"
#include "core/model/social_models.h"

namespace corvena::api {

// The optional parts of a message send.
struct SendMessageOptions {
    std::optional<QString> replyToMessageId;
    std::optional<QString> attachmentId;
    // Sent only when not empty.
    std::vector<QString> attachmentIds;
};

// Chats and messages: the chat list, one chat, direct chats, messages with
// their sync feed, sends and forwards, hiding, encryption mode, push muting,
// the direct-message policy and presence. Every chat, message, peer and user
// id must be a UUID (std::invalid_argument before any request).
class ChatEndpoints : public virtual UserLookupEndpoints {
public:
    static constexpr int kChatPageSize = 100;
    static constexpr int kDirectorySize = 50;
    static constexpr int kSyncPageSize = 100;

    // A page of chat objects (raced across origins).
    QCoro::Task<ApiPage<Json>> chats(std::optional<QString> cursor = std::nullopt);
    QCoro::Task<Json> chat(QString chatId);
    QCoro::Task<Json> createDirectChat(QString peerId, QString idempotencyKey);
    // "q" is the trimmed query.
    QCoro::Task<Json> chatDirectory(QString query);
    // A message page, newest first (raced across origins); `limit` 1 to 100
    // (std::out_of_range otherwise). A row that is not an object is kept as
    // {"_invalidRowType": ...} for the message reader to refuse.
    QCoro::Task<ApiPage<Json>> messages(QString chatId, int limit,
                                        std::optional<QString> cursor = std::nullopt);
    // Everything after the sequence `after` observed since `since` (raced
    // across origins).
    QCoro::Task<Json> syncMessages(QString chatId, QString after, QString cursor, QString since);
    // The stored message.
    QCoro::Task<Json> sendMessage(QString chatId, QString body, int encryptionVersion, QString idempotencyKey,
                                  SendMessageOptions options = {});
    // Fewer than two ids in `messageIds` forward `messageId` alone; two or
    // more forward them as one bundle.
    QCoro::Task<Json> forwardMessage(QString sourceChatId, QString messageId, QString targetChatId,
                                     QString idempotencyKey, std::vector<QString> messageIds);
    // Hides a direct chat up to and including that sequence, sent as its exact decimal text.
    QCoro::Task<> hideDirectChat(QString chatId, BigInt throughSequence);
    // The server refuses the change unless the chat's version is still `expectedVersion`.
    QCoro::Task<Json> setChatEncryption(QString chatId, QString mode, int expectedVersion);
    QCoro::Task<Json> setPushChatMuted(QString chatId, bool muted);
    QCoro::Task<model::DirectMessagePolicy> directMessagePolicy(QString chatId);
    // {"userId", "online", "lastSeenAt"} as the server sends it.
    QCoro::Task<Json> userPresence(QString userId);
    // A user key (an id, or a handle with or without "@") as a user id;
    // ApiException 404 "用户不存在" when no lookup knows the handle.
    QCoro::Task<QString> resolveUserId(QString userKey);
};

}  // namespace corvena::api
