/*
 * Builds the group records from JSON and refuses input whose fields contradict each other. The
 * fromJson functions read named fields through RecordFields and, except for the permission set,
 * test them with require before handing them to a constructor that checks nothing itself. Records
 * nest: a preview and a created invitation parse their inner invitation with
 * GroupInvite::fromJson, an ownership transfer parses two members, and the access record parses a
 * permission set. The order of the checks decides which message a record with several errors gets.
 * Permission flags go through one key table shared by reading, writing and hashing.
 */
#include "core/model/group_models.h"

#include <functional>

#include "core/model/identifiers.h"
#include "core/model/message_parts.h"

namespace corvena::model {

namespace {

// Compares exactly, letter case included, so "Owner" is not a role.
bool isRole(const QString& role) {
    return role == u"owner" || role == u"admin" || role == u"member";
}

bool isOneOf(const QString& value, std::initializer_list<const char16_t*> choices) {
    for (const char16_t* choice : choices) {
        if (value == QStringView(choice)) {
            return true;
        }
    }
    return false;
}

using PermissionFlag = bool GroupMemberPermissions::Fields::*;

struct PermissionKey {
    const char* key;
    PermissionFlag flag;
};

// Shared by fromJson, toJson and hash. A flag added to Fields needs a row here and a larger array
// size; without the row it would still count in operator== but would be neither read, written nor
// hashed. A size larger than the number of rows would leave null keys and null member pointers for
// the loops to use. Reordering rows changes the hash values.
constexpr std::array<PermissionKey, 13> kPermissionKeys = {{
    {"sendMessages", &GroupMemberPermissions::Fields::sendMessages},
    {"sendImages", &GroupMemberPermissions::Fields::sendImages},
    {"sendVideos", &GroupMemberPermissions::Fields::sendVideos},
    {"sendStickers", &GroupMemberPermissions::Fields::sendStickers},
    {"sendMusic", &GroupMemberPermissions::Fields::sendMusic},
    {"sendFiles", &GroupMemberPermissions::Fields::sendFiles},
    {"sendVoice", &GroupMemberPermissions::Fields::sendVoice},
    {"sendVideoMessages", &GroupMemberPermissions::Fields::sendVideoMessages},
    {"linkPreviews", &GroupMemberPermissions::Fields::linkPreviews},
    {"createPolls", &GroupMemberPermissions::Fields::createPolls},
    {"addMembers", &GroupMemberPermissions::Fields::addMembers},
    {"pinMessages", &GroupMemberPermissions::Fields::pinMessages},
    {"editGroupInfo", &GroupMemberPermissions::Fields::editGroupInfo},
}};

}  // namespace

GroupMember GroupMember::fromJson(const Json& json) {
    const RecordFields fields(json, "GroupMember");
    Fields f;
    f.id = fields.text("id");
    f.handle = fields.text("handle");
    f.displayName = fields.text("displayName");
    f.role = fields.text("role");
    f.muted = fields.boolean("muted");
    f.active = fields.boolean("active");
    f.banned = fields.boolean("banned");
    constexpr const char* kInvalid = "Invalid group member";
    require(isSocialUuid(f.id) && isHandle(f.handle) && isDisplayName(f.displayName) && isRole(f.role),
            kInvalid);
    // A banned member has to be inactive, while an inactive one need not be banned.
    require(!(f.banned && f.active), kInvalid);
    // An owner has to be active and unmuted: role "owner" with muted true is refused, while the
    // same flags on an "admin" pass.
    require(f.role != u"owner" || (f.active && !f.muted && !f.banned), kInvalid);
    f.avatarUrl = fields.optionalText("avatarUrl");
    return GroupMember(std::move(f));
}

GroupMemberPermissions GroupMemberPermissions::fromJson(const Json& json) {
    const RecordFields fields(json, "GroupMemberPermissions");
    Fields f;
    for (const PermissionKey& entry : kPermissionKeys) {
        // Without a value the flag keeps its default from Fields. For example, {"sendFiles":
        // false} turns files off, leaves pinMessages and editGroupInfo false and the other ten
        // flags true.
        if (const auto value = fields.optionalBoolean(entry.key)) {
            f.*entry.flag = *value;
        }
    }
    return GroupMemberPermissions(f);
}

Json GroupMemberPermissions::toJson() const {
    Json json = Json::object();
    for (const PermissionKey& entry : kPermissionKeys) {
        json[entry.key] = _f.*entry.flag;
    }
    return json;
}

// An empty optional keeps the current flag, while a present false turns it off. pinMessages has no
// line here because Changes lacks it; it comes over with the copy of _f.
GroupMemberPermissions GroupMemberPermissions::copyWith(const Changes& changes) const {
    Fields f = _f;
    f.sendMessages = changes.sendMessages.value_or(f.sendMessages);
    f.sendImages = changes.sendImages.value_or(f.sendImages);
    f.sendVideos = changes.sendVideos.value_or(f.sendVideos);
    f.sendStickers = changes.sendStickers.value_or(f.sendStickers);
    f.sendMusic = changes.sendMusic.value_or(f.sendMusic);
    f.sendFiles = changes.sendFiles.value_or(f.sendFiles);
    f.sendVoice = changes.sendVoice.value_or(f.sendVoice);
    f.sendVideoMessages = changes.sendVideoMessages.value_or(f.sendVideoMessages);
    f.linkPreviews = changes.linkPreviews.value_or(f.linkPreviews);
    f.createPolls = changes.createPolls.value_or(f.createPolls);
    f.addMembers = changes.addMembers.value_or(f.addMembers);
    f.editGroupInfo = changes.editGroupInfo.value_or(f.editGroupInfo);
    return GroupMemberPermissions(f);
}

GroupMemberPermissions GroupMemberPermissions::withAllMedia(bool enabled) const {
    Fields f = _f;
    // The chain writes `enabled` to nine flags. sendMessages, addMembers, pinMessages and
    // editGroupInfo stay as they were, so switching media off does not stop text messages.
    f.sendImages = f.sendVideos = f.sendStickers = f.sendMusic = f.sendFiles = f.sendVoice =
        f.sendVideoMessages = f.linkPreviews = f.createPolls = enabled;
    return GroupMemberPermissions(f);
}

std::size_t GroupMemberPermissions::hash() const {
    std::size_t seed = 0;
    for (const PermissionKey& entry : kPermissionKeys) {
        // Multiplying by 31 before adding makes a flag's position count. If true hashes to 1 and
        // false to 0, the first two flags as true, false give 31, but as false, true give 1.
        seed = seed * 31 + std::hash<bool>{}(_f.*entry.flag);
    }
    return seed;
}

GroupAccess GroupAccess::fromJson(const Json& json) {
    const RecordFields fields(json, "GroupAccess");
    Fields f;
    f.groupId = fields.text("groupId");
    f.chatId = fields.text("chatId");
    f.role = fields.text("role");
    f.muted = fields.boolean("muted");
    f.canManage = fields.boolean("canManage");
    f.canSetRoles = fields.boolean("canSetRoles");
    constexpr const char* kInvalid = "Invalid group access";
    require(isSocialUuid(f.groupId) && isSocialUuid(f.chatId) && isRole(f.role), kInvalid);
    // Both flags must agree with the role: owner needs true and true, admin needs canManage true
    // and canSetRoles false, member needs false and false.
    require(f.canManage == (f.role != u"member") && f.canSetRoles == (f.role == u"owner"), kInvalid);
    require(f.role != u"owner" || !f.muted, kInvalid);
    f.allMuted = fields.optionalBoolean("allMuted").value_or(false);
    f.restrictMemberProfiles = fields.optionalBoolean("restrictMemberProfiles").value_or(false);
    f.restrictMemberDirectMessages = fields.optionalBoolean("restrictMemberDirectMessages").value_or(false);
    // A memberPermissions value that is not an object is passed over, and the default permission
    // set stays. An object is parsed, so a flag of the wrong type inside it still fails the whole
    // record.
    if (const Json* permissions = fields.find("memberPermissions"); permissions && permissions->is_object()) {
        f.memberPermissions = GroupMemberPermissions::fromJson(*permissions);
    }
    f.slowModeSeconds = fields.truncatedNumber("slowModeSeconds");
    return GroupAccess(std::move(f));
}

GroupInvite GroupInvite::fromJson(const Json& json) {
    const RecordFields fields(json, "GroupInvite");
    Fields f;
    f.id = fields.text("id");
    f.groupId = fields.text("groupId");
    f.inviterId = fields.text("inviterId");
    f.status = fields.text("status");
    f.inviteeId = fields.optionalText("inviteeId");
    // Both values serve the checks below and are not kept in the record.
    const auto actedAt = fields.optionalText("actedAt");
    const auto actedBy = fields.optionalText("actedBy");

    constexpr const char* kInvalidTransition = "Invalid invitation transition";
    // This runs before the status is compared with the known ones, so an unknown status without
    // actedAt fails as an invalid transition, not as an invalid invite.
    if (f.status == u"pending") {
        require(!actedAt && !actedBy, kInvalidTransition);
    } else {
        require(actedAt.has_value(), kInvalidTransition);
    }
    require(!actedBy || isSocialUuid(*actedBy), kInvalidTransition);
    // Acceptance has to name who acted. A declined, revoked or expired invitation may come without
    // actedBy.
    require(f.status != u"accepted" || actedBy, kInvalidTransition);
    if (actedAt) {
        // The parsed time is dropped; the call is here so that a malformed actedAt fails the
        // record.
        parseDateTime(*actedAt);
    }

    // A reusable invitation gets no expiry: its expiresAt is not even parsed, so a malformed one
    // there does not matter.
    if (!fields.isTrue("reusable") && fields.has("expiresAt")) {
        f.expiresAt = parseDateTime(fields.text("expiresAt"));
    }
    const IsoTime createdAt = parseDateTime(fields.text("createdAt"));

    constexpr const char* kInvalid = "Invalid group invite";
    require(isSocialUuid(f.id) && isSocialUuid(f.groupId) && isSocialUuid(f.inviterId), kInvalid);
    require(!f.inviteeId || isSocialUuid(*f.inviteeId), kInvalid);
    require(isOneOf(f.status, {u"pending", u"accepted", u"declined", u"revoked", u"expired"}), kInvalid);
    // The expiry has to be strictly later than the creation; equal times are refused.
    require(!f.expiresAt || *f.expiresAt > createdAt, kInvalid);

    f.requiresApproval = fields.boolean("requiresApproval");
    return GroupInvite(std::move(f));
}

GroupInvitePreview GroupInvitePreview::fromJson(const Json& json) {
    const RecordFields fields(json, "GroupInvitePreview");
    // The nested invitation is checked first, so its errors come before those of the preview. Its
    // group id and status are used below, before it is moved into the result.
    GroupInvite invite = GroupInvite::fromJson(fields.object("invite"));
    const RecordFields group(fields.object("group"), "GroupInvitePreview.group");
    QString name = group.text("name");
    std::optional<QString> description;
    if (const Json* value = group.find("description")) {
        description = clampGroupDescription(*value);
    }
    constexpr const char* kInvalid = "Invalid invite preview";
    require(textOf(group.find("id")) == invite.groupId() && invite.status() == u"pending", kInvalid);
    require(isDisplayName(name), kInvalid);
    std::optional<std::int64_t> memberCount;
    // Without a count the optional stays empty, which differs from 0. A count that is given must
    // be a non-negative integer: 0 passes, -1 is refused.
    if (const Json* count = group.find("memberCount")) {
        memberCount = integerOf(count);
        require(memberCount && *memberCount >= 0, kInvalid);
    }
    auto avatarUrl = group.optionalText("avatarUrl");
    // The braces fill Fields in declaration order. avatarUrl and description have the same type,
    // so swapping them here or in the struct would still compile.
    return GroupInvitePreview(Fields{std::move(invite), std::move(name), std::move(avatarUrl),
                                     std::move(description), memberCount});
}

CreatedGroupInvite CreatedGroupInvite::fromJson(const Json& json) {
    const RecordFields fields(json, "CreatedGroupInvite");
    QString token = fields.text("token");
    static const QRegularExpression tokenPattern = wholeTextPattern(QStringLiteral("[A-Za-z0-9_-]{32}"));
    // Exactly 32 characters of the set are needed; 31 or 33 fail. The token is checked before the
    // invitation is parsed, so its error wins when both are bad.
    require(fullMatch(tokenPattern, token), "Invalid invitation token");
    GroupInvite invite = GroupInvite::fromJson(fields.object("invite"));
    require(invite.status() == u"pending", "Created invitation must be pending");
    return CreatedGroupInvite(std::move(invite), std::move(token));
}

GroupJoinRequest GroupJoinRequest::fromJson(const Json& json) {
    const RecordFields fields(json, "GroupJoinRequest");
    Fields f;
    f.id = fields.text("id");
    f.groupId = fields.text("groupId");
    f.requesterId = fields.text("requesterId");
    f.status = fields.text("status");
    const auto inviteId = fields.optionalText("inviteId");

    constexpr const char* kInvalid = "Invalid join request";
    require(isSocialUuid(f.id) && isSocialUuid(f.groupId) && isSocialUuid(f.requesterId), kInvalid);
    require(!inviteId || isSocialUuid(*inviteId), kInvalid);
    require(isOneOf(f.status, {u"pending", u"accepted", u"declined", u"cancelled", u"expired"}), kInvalid);
    const bool pending = f.status == u"pending";
    // A pending request has to name the invitation it came through; a closed one may lack it. The
    // id is checked but not kept.
    require(!pending || inviteId, kInvalid);

    const auto reviewedAt = fields.optionalText("reviewedAt");
    const auto reviewedBy = fields.optionalText("reviewedBy");
    constexpr const char* kInvalidTransition = "Invalid request transition";
    if (pending) {
        require(!reviewedAt && !reviewedBy, kInvalidTransition);
    } else {
        require(reviewedAt.has_value(), kInvalidTransition);
    }
    require(!reviewedBy || isSocialUuid(*reviewedBy), kInvalidTransition);
    // These three outcomes need a reviewer. An "expired" request needs reviewedAt but may come
    // without reviewedBy.
    const bool needsReviewer = isOneOf(f.status, {u"accepted", u"declined", u"cancelled"});
    require(!needsReviewer || reviewedBy, kInvalidTransition);

    if (reviewedAt) {
        parseDateTime(*reviewedAt);
    }
    f.createdAt = parseDateTime(fields.text("createdAt"));
    return GroupJoinRequest(std::move(f));
}

GroupOwnershipTransfer GroupOwnershipTransfer::fromJson(const Json& json) {
    const RecordFields fields(json, "GroupOwnershipTransfer");
    Fields f;
    f.groupId = fields.text("groupId");
    f.chatId = fields.text("chatId");
    f.previousOwnerId = fields.text("previousOwnerId");
    f.ownerId = fields.text("ownerId");
    require(isSocialUuid(f.groupId) && isSocialUuid(f.chatId) && isSocialUuid(f.previousOwnerId) &&
                isSocialUuid(f.ownerId) && f.previousOwnerId != f.ownerId,
            "Invalid ownership transfer");
    const GroupMember previous = GroupMember::fromJson(fields.object("previousOwner"));
    const GroupMember owner = GroupMember::fromJson(fields.object("owner"));
    // The result must show the roles after the handover: the previous owner is now an active admin
    // and the new one is the owner. Ids are compared as exact text, so a UUID written in another
    // letter case does not match. The two members are used for this check and then dropped.
    require(previous.id() == f.previousOwnerId && previous.role() == u"admin" && owner.id() == f.ownerId &&
                owner.role() == u"owner" && previous.active() && owner.active(),
            "Invalid ownership result");
    return GroupOwnershipTransfer(std::move(f));
}

}  // namespace corvena::model
