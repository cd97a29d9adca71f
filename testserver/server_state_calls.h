#pragma once

#include <QDateTime>
#include <QString>
#include <map>
#include <optional>
#include <vector>

#include "server_types.h"

namespace corvena::testserver {

class ServerState;
class MediaRooms;

// A one-to-one call as the server keeps it.
struct ServerCall {
    QString id;
    QString chatId;
    QString kind;  // "audio" or "video"
    QString callerId;
    QString calleeId;
    QString status;  // "ringing", "accepted" or "ended"
    qint64 revision = 1;
    QDateTime createdAt;
    std::optional<QDateTime> acceptedAt;
    std::optional<QDateTime> endedAt;
    QString endedBy;                        // the action that ended it
    std::map<QString, qint64> uids;         // member -> media user id
    std::map<QString, QString> tokens;      // member -> the last media token issued
    std::map<QString, QDateTime> lastSeen;  // member -> last heartbeat
    std::vector<QString> connected;         // members whose media is up

    bool involves(const QString& userId) const { return userId == callerId || userId == calleeId; }
    bool active() const { return status == u"ringing" || status == u"accepted"; }
    QString peerOf(const QString& userId) const { return userId == callerId ? calleeId : callerId; }
};

// The server's calls, the media credentials it issues and the call records it
// leaves in the chat.
class CallDesk {
public:
    // 32 hexadecimal digits, as the RTC service's app ids are.
    static constexpr const char* kAppId = "5f3c1d2e4b6a79808f1e2d3c4b5a6978";
    static constexpr qint64 kTokenSeconds = 3600;

    ServerCall* find(const QString& callId);
    // The user's ringing or accepted call, if any.
    ServerCall* activeOf(const QString& userId);
    std::vector<const ServerCall*> activeCallsOf(const QString& userId) const;

    ServerCall& start(const QString& callId, const QString& chatId, const QString& kind,
                      const QString& callerId, const QString& calleeId);
    // "accept", "reject", "cancel" or "hangup" by `userId`; an error text when refused.
    std::optional<QString> act(ServerCall& call, const QString& userId, const QString& action);
    // A fresh media token for the member; its media user id stays. With a media
    // server the token is one it signed, and the call's room lets it in;
    // throws std::runtime_error when the media server refuses.
    Json credentials(ServerCall& call, const QString& userId, MediaRooms* rooms = nullptr);
    // When a valid token for the channel expires; none for any other token.
    std::optional<QDateTime> tokenExpiry(const QString& channel, const QString& token) const;

    Json toJson(const ServerCall& call, const QString& viewerId, const ServerState& state) const;

    // The outcome a call record shows for an ended call.
    static QString outcomeOf(const ServerCall& call);

private:
    std::map<QString, ServerCall> _calls;
    std::map<QString, std::pair<QString, QDateTime>> _issued;  // token -> channel, expiry
    qint64 _nextUid = 1001;
};

}  // namespace corvena::testserver
