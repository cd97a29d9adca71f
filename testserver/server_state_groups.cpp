// Groups as the group routes keep them: members with roles, mutes and bans,
// the group's chat, invitations and join requests.
#include <QRandomGenerator>
#include <algorithm>

#include "server_state.h"

namespace corvena::testserver {

namespace {

bool contains(const std::vector<QString>& ids, const QString& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// 32 characters of [A-Za-z0-9_-], as invitation links carry them.
QString inviteToken() {
    // There are 64 characters, so bounded(64) reaches each of them, from 'A' at 0 to '_' at 63,
    // and stops short of the terminating zero.
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    QString token;
    for (int index = 0; index < 32; ++index) {
        token.append(QLatin1Char(kAlphabet[QRandomGenerator::global()->bounded(64)]));
    }
    return token;
}

// An unset time is an invalid QDateTime, which becomes null rather than an empty text.
Json timeOrNull(const QDateTime& time) {
    return time.isValid() ? Json(isoUtc(time).toStdString()) : Json(nullptr);
}

}  // namespace

// The owner starts in both the group and its chat. addGroupMember() and removeGroupMember() then
// keep the two member lists in step.
ServerGroup& ServerState::createGroup(const QString& ownerId, const QString& name, const QString& description,
                                      const QString& visibility) {
    ServerGroup& group = addGroup(name, {ownerId});
    group.description = description;
    group.visibility = visibility;
    group.ownerId = ownerId;
    group.chatId = addChat(QStringLiteral("group"), name, {ownerId}).id;
    return group;
}

// Null when unknown. The pointer refers to the entry in _groups, so it must not be kept past a
// removal of groups.
ServerGroup* ServerState::group(const QString& id) {
    const auto found = std::find_if(_groups.begin(), _groups.end(),
                                    [&id](const ServerGroup& group) { return group.id == id; });
    return found == _groups.end() ? nullptr : &*found;
}

ServerGroup* ServerState::groupByHandle(const QString& handle) {
    const auto found = std::find_if(_groups.begin(), _groups.end(), [&handle](const ServerGroup& group) {
        // Groups without a handle are passed over; otherwise an empty search text would find the
        // first of them. Case is ignored, so "Team" finds "team".
        return !group.handle.isEmpty() && group.handle.compare(handle, Qt::CaseInsensitive) == 0;
    });
    return found == _groups.end() ? nullptr : &*found;
}

// No role means not an active member. A ban outweighs membership, so a banned user who is still
// listed has none, and ownership is tested before the admin list.
std::optional<QString> ServerState::groupRole(const ServerGroup& group, const QString& userId) const {
    if (!contains(group.memberIds, userId) || group.bannedIds.contains(userId)) {
        return std::nullopt;
    }
    if (group.ownerId == userId) {
        return QStringLiteral("owner");
    }
    return group.adminIds.contains(userId) ? QStringLiteral("admin") : QStringLiteral("member");
}

// Expects an active member: a user without a role is described as a plain "member" here, so
// membership has to be asked of groupRole() first.
Json ServerState::groupAccessRow(const ServerGroup& group, const QString& userId) const {
    const QString role = groupRole(group, userId).value_or(QStringLiteral("member"));
    return Json{{"groupId", group.id.toStdString()},
                // A group without a chat here answers with its own id, as before chats were kept.
                {"chatId", (group.chatId.isEmpty() ? group.id : group.chatId).toStdString()},
                {"role", role.toStdString()},
                {"muted", role != u"owner" && group.mutedIds.contains(userId)},
                {"canManage", role != u"member"},
                {"canSetRoles", role == u"owner"},
                {"memberPermissions", group.memberPermissions},
                {"slowModeSeconds", group.slowModeSeconds},
                {"revision", group.revision}};
}

// Describes people who have left or are banned as well. A banned user comes out with role
// "member", banned true and active false, so active is the field that tells real membership.
Json ServerState::groupMemberRow(const ServerGroup& group, const QString& userId) const {
    const auto known = user(userId);
    const bool banned = group.bannedIds.contains(userId);
    const auto role = groupRole(group, userId);
    return Json{{"id", userId.toStdString()},
                {"handle", known ? known->handle.toStdString() : std::string("someone")},
                {"displayName", known ? known->displayName.toStdString() : std::string("Someone")},
                {"avatarUrl", nullptr},
                {"role", role.value_or(QStringLiteral("member")).toStdString()},
                {"muted", role != u"owner" && group.mutedIds.contains(userId)},
                {"banned", banned},
                {"active", role.has_value()}};
}

// Adding someone twice leaves no duplicate in either list, though the revision still rises. A ban
// is not lifted here: groupRole() gives no role while the id stays in bannedIds.
void ServerState::addGroupMember(ServerGroup& group, const QString& userId) {
    if (!contains(group.memberIds, userId)) {
        group.memberIds.push_back(userId);
    }
    if (ServerChat* groupChat = chat(group.chatId); groupChat != nullptr && !groupChat->hasMember(userId)) {
        groupChat->memberIds.push_back(userId);
    }
    ++group.revision;
}

// Admin rights and mutes go with the membership, so someone who returns starts as a plain member.
// The ban list is untouched, which lets a ban outlast the removal.
void ServerState::removeGroupMember(ServerGroup& group, const QString& userId) {
    std::erase(group.memberIds, userId);
    group.adminIds.erase(userId);
    group.mutedIds.erase(userId);
    if (ServerChat* groupChat = chat(group.chatId); groupChat != nullptr) {
        std::erase(groupChat->memberIds, userId);
    }
    ++group.revision;
}

void ServerState::removeGroup(const QString& id) {
    // The chat goes first because its id is read from the group, which no longer exists after the
    // erase below.
    if (ServerGroup* found = group(id); found != nullptr && !found->chatId.isEmpty()) {
        removeChat(found->chatId);
    }
    std::erase_if(_groups, [&id](const ServerGroup& group) { return group.id == id; });
}

// Matches on the token alone. Status and expiry are not looked at, so the caller has to test them
// before letting anyone in. Both pointers are set or both are null.
std::pair<ServerGroup*, ServerGroupInvite*> ServerState::inviteByToken(const QString& token) {
    for (auto& group : _groups) {
        for (auto& invite : group.invites) {
            if (invite.token == token) {
                return {&group, &invite};
            }
        }
    }
    return {nullptr, nullptr};
}

// The row leaves out the invitation's token. An expiry that is not set appears as null, while
// inviteeId is missing altogether when the invitation names nobody.
Json ServerState::inviteRow(const ServerGroup& group, const ServerGroupInvite& invite) const {
    Json row = {{"id", invite.id.toStdString()},
                {"groupId", group.id.toStdString()},
                {"inviterId", invite.inviterId.toStdString()},
                {"status", invite.status.toStdString()},
                {"requiresApproval", invite.requiresApproval},
                {"createdAt", isoUtc(invite.createdAt).toStdString()},
                {"expiresAt", timeOrNull(invite.expiresAt)}};
    if (invite.inviteeId) {
        row["inviteeId"] = invite.inviteeId->toStdString();
    }
    // A valid time marks the invitation as acted on, so actedAt and actedBy appear together or not
    // at all.
    if (invite.actedAt.isValid()) {
        row["actedAt"] = isoUtc(invite.actedAt).toStdString();
        row["actedBy"] = invite.actedBy.toStdString();
    }
    return row;
}

Json ServerState::joinRequestRow(const ServerGroup& group, const ServerJoinRequest& request) const {
    Json row = {{"id", request.id.toStdString()},
                {"groupId", group.id.toStdString()},
                {"requesterId", request.requesterId.toStdString()},
                {"inviteId", request.inviteId.toStdString()},
                {"status", request.status.toStdString()},
                {"createdAt", isoUtc(request.createdAt).toStdString()}};
    // The reviewer appears only once there is a review time.
    if (request.reviewedAt.isValid()) {
        row["reviewedAt"] = isoUtc(request.reviewedAt).toStdString();
        row["reviewedBy"] = request.reviewedBy.toStdString();
    }
    return row;
}

// The pointers lead into the groups' own lists, so use them before a group or a join request is
// added or removed.
std::vector<std::pair<const ServerGroup*, const ServerJoinRequest*>> ServerState::joinRequestsOf(
    const QString& userId) const {
    std::vector<std::pair<const ServerGroup*, const ServerJoinRequest*>> found;
    for (const auto& group : _groups) {
        for (const auto& request : group.joinRequests) {
            if (request.requesterId == userId) {
                found.emplace_back(&group, &request);
            }
        }
    }
    // Newest first across the groups; requests made at the same moment may come in either order.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.second->createdAt > b.second->createdAt; });
    return found;
}

// Makes the file-local generator available to other code.
QString ServerState::newInviteToken() {
    return inviteToken();
}

}  // namespace corvena::testserver
