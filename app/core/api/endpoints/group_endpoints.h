#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>
#include <vector>

#include "core/api/api_requester.h"
#include "core/api/api_values.h"
#include "core/model/group_models.h"

namespace corvena::api {

// What a group's profile edit sends; absent optional members are left out,
// except the description, which is sent as null.
struct GroupProfileUpdate {
    QString name;
    std::optional<QString> description;
    std::optional<QString> imageId;  // an avatar image uploaded before
    std::optional<QString> visibility;
    std::optional<bool> restrictMemberProfiles;
    std::optional<bool> restrictMemberDirectMessages;
    std::optional<QString> handle;
    std::optional<bool> joinRequiresApproval;
};

// Groups and their members, invitations and join requests, the public group
// directory and capacity expansion.
class GroupEndpoints : public virtual ApiRequester {
public:
    // --- Groups and members ---
    QCoro::Task<ApiPage<Json>> groups(std::optional<QString> cursor = std::nullopt);
    QCoro::Task<Json> previewGroup(QString groupId);
    // The handle is trimmed, loses one leading "@", is lower-cased and travels
    // as one path segment.
    QCoro::Task<Json> groupByHandle(QString handle);
    QCoro::Task<model::GroupAccess> groupAccess(QString groupId);
    QCoro::Task<Json> groupPresence(QString groupId);
    QCoro::Task<Json> createGroup(QString name, std::optional<QString> description, QString visibility,
                                  QString idempotencyKey);
    QCoro::Task<Json> updateGroupProfile(QString groupId, GroupProfileUpdate update);
    QCoro::Task<Json> joinGroup(QString groupId);
    // Leaves the group.
    QCoro::Task<> leaveReportedGroup(QString groupId);
    QCoro::Task<> dissolveGroup(QString groupId);
    QCoro::Task<Json> clearGroupMessages(QString groupId);
    // Banned or active members; "q" is sent trimmed, also when empty.
    QCoro::Task<ApiPage<Json>> groupMembers(QString groupId, bool banned, QString query,
                                            std::optional<QString> cursor = std::nullopt);
    QCoro::Task<model::GroupMember> setGroupRole(QString groupId, QString userId, QString role);
    QCoro::Task<model::GroupMember> setGroupMuted(QString groupId, QString userId, bool muted);
    QCoro::Task<model::GroupMember> setGroupBanned(QString groupId, QString userId, bool banned);
    QCoro::Task<Json> setGroupMemberPermissions(QString groupId, model::GroupMemberPermissions permissions,
                                                qint64 slowModeSeconds);
    QCoro::Task<model::GroupOwnershipTransfer> transferGroupOwnership(QString groupId, QString userId);

    // --- Invitations and join requests ---
    QCoro::Task<ApiPage<Json>> groupInvites(QString groupId, std::optional<QString> cursor = std::nullopt);
    QCoro::Task<model::CreatedGroupInvite> createGroupInvite(QString groupId,
                                                             std::optional<QString> inviteeId,
                                                             qint64 expiresInSeconds, bool requiresApproval);
    QCoro::Task<model::GroupInvite> revokeGroupInvite(QString groupId, QString inviteId);
    QCoro::Task<model::GroupInvitePreview> previewGroupInvite(QString token);
    QCoro::Task<Json> acceptGroupInvite(QString token);
    QCoro::Task<ApiPage<Json>> groupJoinRequests(QString groupId,
                                                 std::optional<QString> cursor = std::nullopt);
    QCoro::Task<ApiPage<Json>> myGroupJoinRequests(std::optional<QString> cursor = std::nullopt);
    // With the trimmed invitation token when there is one.
    QCoro::Task<model::GroupJoinRequest> createGroupJoinRequest(QString groupId,
                                                                std::optional<QString> token = std::nullopt);
    QCoro::Task<model::GroupJoinRequest> reviewGroupJoinRequest(QString groupId, QString requestId,
                                                                bool accept);
    QCoro::Task<model::GroupJoinRequest> cancelGroupJoinRequest(QString groupId, QString requestId);

    // --- Public directory and capacity ---
    QCoro::Task<Json> groupDiscovery(QString query, std::optional<QString> cursor = std::nullopt);
    // Reads the group's public listing, or switches it when `enabled` is given.
    QCoro::Task<Json> groupListing(QString groupId, std::optional<bool> enabled = std::nullopt);
    // ApiException 502 "群扩容档位响应无效" when the answer holds no list.
    QCoro::Task<std::vector<Json>> groupExpansionOptions(QString groupId);
    QCoro::Task<Json> expandGroup(QString groupId, qint64 size, QString idempotencyKey);
};

}  // namespace corvena::api
