#include "server_state.h"

#include <QUuid>
#include <algorithm>

namespace corvena::testserver {

namespace {

bool hasMember(const std::vector<QString>& members, const QString& userId) {
    return std::find(members.begin(), members.end(), userId) != members.end();
}

}  // namespace

QString ServerState::newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

const ServerUser& ServerState::addUser(const QString& handle, const QString& displayName) {
    ServerUser user{newId(), handle, displayName, false};
    return _users[user.id] = user;
}

const ServerSession& ServerState::createSession(const QString& userId, qint64 lifetimeSeconds) {
    ServerSession session{QStringLiteral("tok_") + QUuid::createUuid().toString(QUuid::Id128), userId,
                          QDateTime::currentDateTimeUtc().addSecs(lifetimeSeconds)};
    return _sessions[session.token] = session;
}

void ServerState::revokeSession(const QString& token) {
    _sessions.erase(token);
}

std::optional<ServerUser> ServerState::user(const QString& id) const {
    const auto found = _users.find(id);
    if (found == _users.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<ServerSession> ServerState::session(const QString& token) const {
    const auto found = _sessions.find(token);
    if (found == _sessions.end() || found->second.expiresAt <= QDateTime::currentDateTimeUtc()) {
        return std::nullopt;
    }
    return found->second;
}

std::vector<ServerUser> ServerState::users() const {
    std::vector<ServerUser> all;
    all.reserve(_users.size());
    for (const auto& [id, user] : _users) {
        all.push_back(user);
    }
    return all;
}

ServerChat& ServerState::addChat(const QString& kind, const QString& title, std::vector<QString> memberIds) {
    _chats.push_back(ServerChat{newId(), kind, title, std::move(memberIds), {}});
    return _chats.back();
}

ServerMessage& ServerState::addMessage(const QString& chatId, const QString& senderId, const QString& text) {
    ServerChat* target = chat(chatId);
    if (target == nullptr) {
        throw std::invalid_argument("no such chat");
    }
    const qint64 sequence = target->messages.empty() ? 1 : target->messages.back().sequence + 1;
    target->messages.push_back(
        ServerMessage{newId(), sequence, senderId, text, QDateTime::currentDateTimeUtc()});
    return target->messages.back();
}

ServerChat* ServerState::chat(const QString& id) {
    const auto found =
        std::find_if(_chats.begin(), _chats.end(), [&](const ServerChat& c) { return c.id == id; });
    return found == _chats.end() ? nullptr : &*found;
}

std::vector<const ServerChat*> ServerState::chatsOf(const QString& userId) const {
    std::vector<const ServerChat*> result;
    for (const auto& chat : _chats) {
        if (hasMember(chat.memberIds, userId)) {
            result.push_back(&chat);
        }
    }
    return result;
}

ServerGroup& ServerState::addGroup(const QString& name, std::vector<QString> memberIds) {
    _groups.push_back(ServerGroup{newId(), name, std::move(memberIds)});
    return _groups.back();
}

std::vector<const ServerGroup*> ServerState::groupsOf(const QString& userId) const {
    std::vector<const ServerGroup*> result;
    for (const auto& group : _groups) {
        if (hasMember(group.memberIds, userId)) {
            result.push_back(&group);
        }
    }
    return result;
}

QString isoUtc(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs);
}

Json toJson(const ServerUser& user) {
    return Json{{"id", user.id.toStdString()},
                {"handle", user.handle.toStdString()},
                {"displayName", user.displayName.toStdString()},
                {"paid", user.paid}};
}

Json toJson(const ServerChat& chat) {
    Json members = Json::array();
    for (const auto& id : chat.memberIds) {
        members.push_back(id.toStdString());
    }
    Json json = {{"id", chat.id.toStdString()},
                 {"kind", chat.kind.toStdString()},
                 {"title", chat.title.toStdString()},
                 {"memberIds", members},
                 {"lastSequence", std::to_string(chat.messages.empty() ? 0 : chat.messages.back().sequence)}};
    return json;
}

Json toJson(const ServerMessage& message, const QString& chatId) {
    // "text" stays for older readers; clients read "body".
    return Json{{"state", "local_server"},
                {"id", message.id.toStdString()},
                {"chatId", chatId.toStdString()},
                {"sequence", std::to_string(message.sequence)},
                {"senderId", message.senderId.toStdString()},
                {"body", message.text.toStdString()},
                {"text", message.text.toStdString()},
                {"redacted", message.redacted},
                {"createdAt", isoUtc(message.createdAt).toStdString()}};
}

Json toJson(const ServerGroup& group) {
    return Json{{"id", group.id.toStdString()},
                {"name", group.name.toStdString()},
                {"memberCount", group.memberIds.size()}};
}

}  // namespace corvena::testserver
