#pragma once

#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "core/api/api_values.h"
#include "core/api/async_result.h"
#include "core/api/guards/shared_flights.h"
#include "core/model/attachment_draft.h"
#include "core/model/chat_models.h"
#include "core/repository/server/send_mode_pins.h"

namespace corvena::repository::server {

class HeldMessages;

// The user-facing texts of sending, recall, direct chats and navigation.
namespace send_text {
inline constexpr const char* kTextTooLong = "消息最多4000字";
inline constexpr const char* kTooManyImages = "一次最多发送5张图片";
inline constexpr const char* kCaptionTooLong = "媒体说明最多4000字";
inline constexpr const char* kNotRecallable = "消息已超过两分钟或不允许撤回";
inline constexpr const char* kRecallMismatch = "撤回响应不匹配";
inline constexpr const char* kSelfDirect = "不能给自己创建私聊";
inline constexpr const char* kNotDirect = "私聊响应不是有效会话";
inline constexpr const char* kSendMismatch = "发送响应不匹配";
inline constexpr const char* kReplyMismatch = "引用响应不匹配";
inline constexpr const char* kPeerUnknown = "私聊对端信息尚未同步，请重试";
inline constexpr const char* kStickerMismatch = "贴纸发送响应不匹配";
inline constexpr const char* kSnapshotMismatch = "私聊加密状态响应不匹配";
inline constexpr const char* kMissingChat = "会话不存在或已不可访问";
}  // namespace send_text

inline constexpr int kMaxTextCodePoints = 4000;
inline constexpr std::size_t kMaxAlbumImages = 5;
// The reply snapshot's body is cut where its reader stops accepting it.
inline constexpr int kReplySnapshotUnits = 300;

// What the sending part of one repository keeps between calls.
struct SendingState {
    explicit SendingState(SendModePins pins) : pins(std::move(pins)) {}

    SendModePins pins;
    // User id to the direct-chat creation under way for that user.
    std::map<QString, std::shared_ptr<api::AsyncResult<model::ChatPreview>>> directCreations;
    // Operation key to the idempotency key of a direct-chat creation that
    // may still reach the server (kept after transport failures and 5xx).
    std::map<QString, QString> directKeys;
    // The running upload of chats hidden on this device before the server kept them.
    SharedFlights<std::monostate> legacyHiddenSync;
};

// The operation key of identical sends: the JSON text of the array.
QString operationKey(const api::Json& parts);

// Throws ApiException 400 for an empty batch, more than five drafts, a
// draft that is no image, or a trimmed caption over 4000 code points.
void checkImageBatch(const std::vector<repository::AttachmentDraft>& images, const QString& caption);

// The plain send's echo must be this user's message with exactly this text
// in this chat (ApiException 502 otherwise).
void checkPlainEcho(const api::Json& echo, const QString& chatId, const QString& userId, const QString& text);

// The recall answer must describe exactly this message of this user,
// recalled, with nothing left of it (ApiException 502 otherwise).
void checkRecallAnswer(const api::Json& answer, const QString& chatId, const QString& messageId,
                       const QString& userId);

// Puts the server's copy of a message the user sent into the held list:
// appended when absent, replacing a held copy only while that one is not
// recalled and still waits for decryption. True when the list changed.
bool mergeSentMessage(HeldMessages& held, const model::Message& sent);

// The quote of a held message as an encrypted payload carries it; none when
// there is no reply, the message is not held or has no sender.
std::optional<model::MessageReply> replySnapshot(const HeldMessages& held,
                                                 const std::optional<QString>& replyToMessageId);
// The quote as it travels inside an encrypted payload: "attachmentName"
// only when the quoted message has one.
api::Json replySnapshotJson(const model::MessageReply& reply);

}  // namespace corvena::repository::server
