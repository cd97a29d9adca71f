#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "core/api/api_values.h"
#include "core/base/big_int.h"
#include "core/model/avatar_marks.h"
#include "core/model/chat_models.h"
#include "core/model/cos_media_url.h"
#include "core/repository/server/held_messages.h"

namespace corvena::chat {
class ChatPreferences;
}

namespace corvena::repository::server {

using Json = api::Json;

// Per-chat facts of one account's repository that the row readers consult
// and update (all keyed by chat id). The repository owns one and hands it to
// the reader and to the parts that read these facts.
struct ChatReadingState {
    QHash<QString, model::ChatEncryptionState> _chatEncryption;
    // The clear cutoff last announced by the server.
    QHash<QString, BigInt> _serverClearCutoffs;
    // Ascending by sequence.
    QHash<QString, HeldMessages> _messagesByChat;
    QHash<QString, QList<model::Message>> _visibleMessages;
    QHash<QString, qint64> _messageRevisions;
    // Raw realtime message rows waiting for the next load, by message id.
    QHash<QString, QHash<QString, Json>> _realtimeRows;
    QHash<QString, model::ChatReadState> _readStates;
    QHash<QString, BigInt> _othersReadSequences;
    QHash<QString, QString> _chatKinds;
    QHash<QString, QString> _directPeers;
    QHash<QString, bool> _chatWritable;
    // Drafts of encrypted direct chats: memory only, never persisted.
    QHash<QString, QString> _volatileDrafts;
    // User id to display name (bounded by its writer).
    QHash<QString, QString> _knownDisplayNames;
};

// What the readers need of the rest of the repository. Every hook may stay
// empty: the reader then does the neutral thing noted beside it.
struct ChatReaderHooks {
    // Absolute URL of an avatar (none: unchanged).
    std::function<std::optional<QString>(const std::optional<QString>&)> normalizeAvatarUrl;
    // (user id, url, authoritative) (none: nothing remembered).
    std::function<void(const QString&, const std::optional<QString>&, bool)> rememberUserAvatar;
    // The avatar the repository shows for a user (none: the given fallback).
    std::function<std::optional<QString>(const QString&, const std::optional<QString>&)> resolveUserAvatarUrl;
    std::function<void(const QString&, const QString&)> rememberUserDisplayName;
    // A server clear: drop the chat's cached native videos, media cache groups
    // and in-memory attachment entries (failures are the hook's own).
    std::function<void(const QString&)> clearChatMedia;
    std::function<void(const QString&, const model::Message&)> discardCachedPlaintext;
    std::function<void(const QString&)> markHistoryDirty;
    std::function<void(const QString&)> clearNotifications;
    // An encrypted message created at this time predates this device's
    // encryption identity (none: never).
    std::function<bool(const std::optional<QString>&)> predatesDevice;
    // Merges a chat row's "readState" (none: a row's object replaces the entry).
    std::function<void(const QString&, const Json&)> mergeReadState;
    // Reads and empties the stored draft of a chat (none: no draft).
    std::function<QString(const QString&)> takeStoredDraft;
    // (chat id, phase, failure): the diagnostic line of a skipped row.
    std::function<void(const QString&, const QString&, std::exception_ptr)> logMessageFailure;

    // For _messageResourceError.
    std::function<QCoro::Task<void>(QString)> validateCachedChat;  // refreshMessages false
    std::function<void(const QString&)> revokeChat;
    std::function<void()> notify;
    std::function<bool()> isDisposed;
    std::function<QString(std::exception_ptr)> userFacingError;
};

// The 502 texts of the row readers.
namespace row_errors {
inline constexpr const char* kNotServerState = "当前适配器不能宣称真实消息送达或已读";
inline constexpr const char* kAttachmentList = "消息附件列表无效";
inline constexpr const char* kRedacted = "消息撤回状态无效";
inline constexpr const char* kSystemEvent = "系统消息类型无效";
inline constexpr const char* kAttachmentChat = "附件所属会话不匹配";
inline constexpr const char* kSender = "消息发送者响应无效";
inline constexpr const char* kSelfReply = "消息不能引用自身";
inline constexpr const char* kSequence = "消息顺序响应无效";
inline constexpr const char* kChatKind = "会话类型无效";
inline constexpr const char* kCanWrite = "会话写入权限响应无效";
}  // namespace row_errors

// Turns the server's chat rows and message rows into records, checking each
// against the chat it came in and keeping the per-chat facts up to date.
// Runs on the repository's thread; holds references to state it does not own.
class ChatRowReader {
public:
    // `state` and `preferences` must outlive the reader.
    ChatRowReader(ChatReadingState& state, chat::ChatPreferences& preferences, QString signedInUserId,
                  model::MediaHostRules hosts, ChatReaderHooks hooks = {});

    // One message row; throws ApiException 502 with a fixed text, or the
    // format and type errors of the record readers.
    model::Message _messageFromJson(const Json& row) const;
    // The rows of one chat that survive: bad rows are logged and skipped,
    // rows at or below the history cutoff dropped, the first row of an id wins.
    QList<model::Message> _parseMessageRows(const QString& chatId, const std::vector<Json>& rows,
                                            const QString& phase = QStringLiteral("parse")) const;
    // One chat row; updates the per-chat facts (the kind, peer, write flag and
    // a server clear; avatars and names only with `updateKnown`). Throws on a bad row.
    model::ChatPreview _chatFromJson(const Json& row, bool updateKnown = true);
    // The text a conversation shows for a failed message load.
    QCoro::Task<QString> _messageResourceError(QString chatId, std::exception_ptr error);

    // The greater of the local clear cutoff and the server's.
    BigInt _cutoff(const QString& chatId) const;

    ChatReadingState& state() { return _state; }
    const QString& signedInUserId() const { return _userId; }

private:
    void applyServerClear(const QString& chatId, const BigInt& cleared);
    std::optional<QString> normalizeAvatar(const std::optional<QString>& url) const;

    ChatReadingState& _state;
    chat::ChatPreferences& _preferences;
    QString _userId;
    model::MediaHostRules _hosts;
    ChatReaderHooks _hooks;
};

// "readState"."messageSequence" as a decimal integer (0 when absent or not a
// number); a "readState" that is neither absent, null nor an object is a type error.
BigInt _tail(const Json& row);
// Ascending by sequence when every message has one; else left as it is.
void _sortMessages(QList<model::Message>& messages);
// "1:07 PM" in local time; a text that is not a date-time throws FormatException.
QString _time(const QString& isoText);

}  // namespace corvena::repository::server
