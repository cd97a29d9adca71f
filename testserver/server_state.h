#pragma once

#include <QDateTime>
#include <QString>
#include <map>
#include <optional>
#include <vector>

#include "server_types.h"

namespace corvena::testserver {

struct ServerUser {
    QString id;
    QString handle;
    QString displayName;
    bool paid = false;
};

struct ServerSession {
    QString token;
    QString userId;
    QDateTime expiresAt;  // UTC
};

struct ServerMessage {
    QString id;
    qint64 sequence = 0;
    QString senderId;
    QString text;
    QDateTime createdAt;    // UTC
    bool redacted = false;  // recalled by its sender
};

struct ServerChat {
    QString id;
    QString kind;  // "direct" or "group"
    QString title;
    std::vector<QString> memberIds;
    std::vector<ServerMessage> messages;  // ascending sequence
};

struct ServerGroup {
    QString id;
    QString name;
    std::vector<QString> memberIds;
};

// The little world the test server answers about: users, their sessions,
// chats with messages, and groups. Areas read and change it through their routes.
class ServerState {
public:
    const ServerUser& addUser(const QString& handle, const QString& displayName);
    // A new bearer token for the user, valid for `lifetime` seconds.
    const ServerSession& createSession(const QString& userId, qint64 lifetimeSeconds = 30 * 24 * 3600);
    void revokeSession(const QString& token);

    std::optional<ServerUser> user(const QString& id) const;
    std::vector<ServerUser> users() const;
    // The session of an unexpired token.
    std::optional<ServerSession> session(const QString& token) const;

    ServerChat& addChat(const QString& kind, const QString& title, std::vector<QString> memberIds);
    ServerMessage& addMessage(const QString& chatId, const QString& senderId, const QString& text);
    ServerChat* chat(const QString& id);
    std::vector<const ServerChat*> chatsOf(const QString& userId) const;

    ServerGroup& addGroup(const QString& name, std::vector<QString> memberIds);
    std::vector<const ServerGroup*> groupsOf(const QString& userId) const;

    static QString newId();

private:
    std::map<QString, ServerUser> _users;
    std::map<QString, ServerSession> _sessions;
    std::vector<ServerChat> _chats;
    std::vector<ServerGroup> _groups;
};

Json toJson(const ServerUser& user);
Json toJson(const ServerChat& chat);
Json toJson(const ServerMessage& message, const QString& chatId);
Json toJson(const ServerGroup& group);
QString isoUtc(const QDateTime& time);

}  // namespace corvena::testserver
