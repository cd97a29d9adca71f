#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/api/api_values.h"
#include "core/api/guards/shared_flights.h"
#include "core/base/big_int.h"
#include "core/model/chat_models.h"

namespace corvena::repository::server {

using Json = api::Json;
class ChatRowReader;

namespace read_text {
inline constexpr const char* kNotShown = "只能同步实际显示过的服务端消息";
inline constexpr const char* kChatMismatch = "阅读位置会话不匹配";
inline constexpr const char* kNotConfirmed = "服务端没有确认已观察消息的阅读位置";
}  // namespace read_text

// What reporting read positions needs of the rest of the repository. Empty
// hooks do the neutral thing noted beside them.
struct ReadPositionHooks {
    std::function<bool()> isDisposed;  // none: never
    std::function<void()> notify;
    // Throws the membership failures (disposed, not a member of the chat).
    std::function<void(const QString&)> requireMember;
    // The messages the chat shows.
    std::function<QList<model::Message>(const QString&)> messagesFor;
    std::function<qint64()> privacyEpoch;  // none: 0
    // A per-chat revision that every revocation raises, whoever revokes (none: 0).
    std::function<qint64(const QString&)> accessRevision;
    // POST /v1/chats/{chatId}/read {"messageId": id}; answers the chat object.
    std::function<QCoro::Task<Json>(QString, QString)> postRead;
    std::function<void()> raiseChatListVersion;
    // The notification inbox recounts (not awaited; its failures are its own).
    std::function<void()> refreshNotificationState;
};

// The user's read position per chat: bursts of "this message was shown"
// become at most one request in flight per chat, always for the newest shown
// message, never moving backwards; the last failure is kept as a user text.
// Runs on the repository's thread.
class ReadPositions {
public:
    // `reader` (with its state) must outlive this object.
    ReadPositions(ChatRowReader& reader, ReadPositionHooks hooks);
    ~ReadPositions();
    ReadPositions(const ReadPositions&) = delete;
    ReadPositions& operator=(const ReadPositions&) = delete;

    // Every caller during one drain waits for that same drain.
    QCoro::Task<void> markVisibleMessageRead(QString chatId, QString messageId);
    std::optional<QString> readPositionErrorFor(const QString& chatId) const;
    std::optional<BigInt> othersReadSequenceFor(const QString& chatId) const;
    bool supportsReadPositions() const;

    // The read sequence went up elsewhere (an event, a chat row).
    void clearReadPositionError(const QString& chatId);
    // Revocation: targets and errors go; a running drain stores nothing.
    void forgetReadPosition(const QString& chatId);
    void dispose();

    QCoro::Task<void> _drainReadPosition(QString chatId);

private:
    using Target = std::shared_ptr<const model::Message>;

    // A failure is shown until the read sequence passes it or the chat's
    // generation moves (a revocation by any path).
    struct StoredError {
        QString text;
        BigInt readSequence;
        qint64 generation = 0;
    };

    qint64 generation(const QString& chatId) const;
    qint64 privacyEpoch() const;
    // Throws unless active, a member, and neither value moved since the drain began.
    void guard(const QString& chatId, qint64 generationBefore, qint64 epochBefore) const;
    void readConfirmed(const QString& chatId, const Json& answer, const Target& target);
    bool disposed() const;
    void notify() const;

    ChatRowReader& _reader;
    ReadPositionHooks _hooks;

    QHash<QString, StoredError> _readPositionErrors;
    QHash<QString, Target> _readTargets;
    SharedFlights<QString> _readFlights;
    QHash<QString, qint64> _readPositionGenerations;
    bool _disposed = false;
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

}  // namespace corvena::repository::server
