#pragma once

#include <QDateTime>
#include <QString>
#include <list>
#include <map>
#include <optional>
#include <set>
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

struct ServerEncryption {
    QString mode = QStringLiteral("standard");  // or "e2ee"
    int version = 0;
};

struct ServerChat {
    QString id;
    QString kind;  // "direct", "group" or "channel"
    QString title;
    std::vector<QString> memberIds;
    std::vector<ServerMessage> messages;         // ascending sequence
    QDateTime createdAt;                         // UTC
    bool writable = true;                        // members may post
    std::optional<ServerEncryption> encryption;  // none: never set
    std::map<QString, qint64> readSequences;     // member id -> highest sequence read

    bool hasMember(const QString& userId) const;
    qint64 lastSequence() const { return messages.empty() ? 0 : messages.back().sequence; }
    ServerMessage* message(const QString& messageId);
    qint64 readSequenceOf(const QString& userId) const;
};

struct ServerGroup {
    QString id;
    QString name;
    std::vector<QString> memberIds;
};

struct ServerPost {
    QString id;
    QString authorId;
    QString body;
    QString postType = QStringLiteral("original");
    QString sourcePostId;  // empty unless a reshare
    QDateTime createdAt;   // UTC
    std::set<QString> likedBy;
};

// Why a change was refused; the routes turn it into their status.
enum class Refusal {
    none,
    unknownChat,
    notMember,
    readOnly,
    unknownMessage,
    notSender,
};

// The chat and message a change touched, or why it was refused.
struct ChatChange {
    Refusal refusal = Refusal::none;
    ServerChat* chat = nullptr;
    ServerMessage* message = nullptr;

    explicit operator bool() const { return refusal == Refusal::none; }
};

// What the e-mail verification and CAPTCHA routes answer; tests change it.
struct VerificationSettings {
    bool emailRequired = true;
    int cooldownSeconds = 60;
    qint64 tokenLifetimeSeconds = 600;
    bool captchaEnabled = false;
    QString captchaRegion = QStringLiteral("cn");
    QString captchaPrefix;
    QString captchaSceneId;
    // A CAPTCHA parameter the server turns down with 400 "人机验证失败".
    QString rejectedCaptchaParam;
};

// The little world the test server answers about: users, their sessions,
// chats with members, messages and read positions, groups, who follows and
// blocks whom, and posts. Routes read and change it; the rules of who may do
// what live here so that every route applies the same ones.
class ServerState {
public:
    const ServerUser& addUser(const QString& handle, const QString& displayName);
    // A bearer token for the user, valid for `lifetime` seconds; `token`
    // empty: a new one (the same account may hold one token on several servers).
    const ServerSession& createSession(const QString& userId, qint64 lifetimeSeconds = 30 * 24 * 3600,
                                       const QString& token = {});
    void revokeSession(const QString& token);

    std::optional<ServerUser> user(const QString& id) const;
    std::vector<ServerUser> users() const;
    // The session of an unexpired token.
    std::optional<ServerSession> session(const QString& token) const;

    // A new chat; `id` empty: a fresh one.
    ServerChat& addChat(const QString& kind, const QString& title, std::vector<QString> memberIds,
                        const QString& id = {});
    void removeChat(const QString& id);
    // Seeds a message without the membership rules; throws for an unknown chat.
    ServerMessage& addMessage(const QString& chatId, const QString& senderId, const QString& text);
    ServerChat* chat(const QString& id);
    std::vector<const ServerChat*> chatsOf(const QString& userId) const;

    // A member's new message, next in the chat's sequence.
    ChatChange postMessage(const QString& chatId, const QString& senderId, const QString& text);
    // The sender empties their own message for good.
    ChatChange recallMessage(const QString& chatId, const QString& messageId, const QString& userId);
    // The message of a chat the user belongs to, or why there is none.
    ChatChange memberMessage(const QString& chatId, const QString& userId, const QString& messageId);
    // Raises the member's read position to the message; never lowers it.
    ChatChange markRead(const QString& chatId, const QString& userId, const QString& messageId);
    // The chat as a member sees it: the members' read positions, the peer of
    // a direct chat and the newest message.
    Json chatRow(const ServerChat& chat, const QString& viewerId) const;

    ServerGroup& addGroup(const QString& name, std::vector<QString> memberIds);
    std::vector<const ServerGroup*> groupsOf(const QString& userId) const;

    void setFollowing(const QString& userId, const QString& targetId, bool following);
    void setBlocked(const QString& userId, const QString& targetId, bool blocked);
    bool follows(const QString& userId, const QString& targetId) const;
    bool blocks(const QString& userId, const QString& targetId) const;
    // {"following", "followedBy", "blocked", "mutual"} of the user towards the target.
    Json relationship(const QString& userId, const QString& targetId) const;
    std::size_t followerCount(const QString& userId) const;
    std::size_t followingCount(const QString& userId) const;

    ServerPost& addPost(const QString& authorId, const QString& body);
    ServerPost* post(const QString& id);
    void removePost(const QString& id);
    // Newest first.
    std::vector<const ServerPost*> posts() const;

    VerificationSettings& verification() { return _verification; }

    static QString newId();

private:
    VerificationSettings _verification;
    std::map<QString, ServerUser> _users;
    std::map<QString, ServerSession> _sessions;
    std::list<ServerChat> _chats;  // a list: routes hold references while others are added
    std::vector<ServerGroup> _groups;
    std::set<std::pair<QString, QString>> _follows;  // (follower, followed)
    std::set<std::pair<QString, QString>> _blocks;   // (blocker, blocked)
    std::list<ServerPost> _posts;                    // oldest first
};

Json toJson(const ServerUser& user);
Json toJson(const ServerChat& chat);
Json toJson(const ServerMessage& message, const QString& chatId);
Json toJson(const ServerGroup& group);
Json toJson(const ServerPost& post);
QString isoUtc(const QDateTime& time);

}  // namespace corvena::testserver
