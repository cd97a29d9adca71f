/*
 * Declares the value records for groups, their members, permissions, invitations, join requests
 * and ownership transfers. Except for CreatedGroupInvite, which holds two members directly, a
 * record wraps a private Fields struct and shows it through const getters. The public constructors
 * take values as they are, so the rules between fields hold only for objects that came through
 * fromJson or that the caller filled correctly. There are no setters: a permission change yields a
 * new object. A hash specialization at the end lets permission sets serve as keys in unordered
 * containers.
 */
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/base/iso_time.h"
#include "core/model/chat_models.h"
#include "core/model/record_fields.h"

namespace corvena::model {

// A group as lists and headers show it. Filled by the group part of the repository.
class GroupSummary {
public:
    struct Fields {
        QString name;
        QString initials;
        QString description;  // clamped, empty when absent
        std::optional<QString> handle;
        std::optional<IsoTime> handleNextChangeAt;
        bool joinRequiresApproval = false;
        QString id;
        bool isMember = false;
        // Empty when no role is known; canManage() is then false.
        std::optional<QString> myRole;
        QString visibility = QStringLiteral("public");
        // The value used when the code filling the struct sets no other limit.
        std::int64_t maxMembers = 2000;
        std::int64_t memberCount = 0;
        quint32 color = 0;
        ChatPreview chat;
    };

    // Takes the fields by value and moves them in, with no check.
    explicit GroupSummary(Fields fields) : _f(std::move(fields)) {}

    const QString& name() const { return _f.name; }
    const QString& initials() const { return _f.initials; }
    const QString& description() const { return _f.description; }
    const std::optional<QString>& handle() const { return _f.handle; }
    const std::optional<IsoTime>& handleNextChangeAt() const { return _f.handleNextChangeAt; }
    bool joinRequiresApproval() const { return _f.joinRequiresApproval; }
    const QString& id() const { return _f.id; }
    bool isMember() const { return _f.isMember; }
    const std::optional<QString>& myRole() const { return _f.myRole; }
    const QString& visibility() const { return _f.visibility; }
    std::int64_t maxMembers() const { return _f.maxMembers; }
    std::int64_t memberCount() const { return _f.memberCount; }
    quint32 color() const { return _f.color; }
    const ChatPreview& chat() const { return _f.chat; }

    // Worked out from myRole on each call, unlike GroupAccess, which stores its flag. An empty
    // myRole equals neither text, so the answer is false.
    bool canManage() const { return _f.myRole == u"owner" || _f.myRole == u"admin"; }

private:
    Fields _f;
};

// One member row of a group.
class GroupMember {
public:
    // A default-built struct has empty texts, which fromJson would refuse; fill id, handle,
    // displayName and role before constructing a member by hand.
    struct Fields {
        QString id;
        QString handle;
        QString displayName;
        // "owner", "admin" or "member" after fromJson, in exactly this spelling.
        QString role;
        std::optional<QString> avatarUrl;
        bool muted = false;
        bool active = false;
        // After fromJson, a banned member is never active, and an owner is never banned or muted.
        bool banned = false;

        bool operator==(const Fields&) const = default;
    };

    explicit GroupMember(Fields fields) : _f(std::move(fields)) {}

    // Type errors, or "Invalid group member".
    static GroupMember fromJson(const Json& json);

    const QString& id() const { return _f.id; }
    const QString& handle() const { return _f.handle; }
    const QString& displayName() const { return _f.displayName; }
    const QString& role() const { return _f.role; }
    const std::optional<QString>& avatarUrl() const { return _f.avatarUrl; }
    bool muted() const { return _f.muted; }
    bool active() const { return _f.active; }
    bool banned() const { return _f.banned; }

    // Compares the whole row, not just the id: the same member with a new avatar or a changed mute
    // flag is unequal.
    bool operator==(const GroupMember&) const = default;

private:
    Fields _f;
};

// What ordinary members of a group may do.
class GroupMemberPermissions {
public:
    // These initial values are also what fromJson falls back on for absent flags, so changing one
    // here changes how partial JSON is read. Eleven flags start true and two start false. A new
    // flag also needs a row in the key table of the .cpp file.
    struct Fields {
        bool sendMessages = true;
        bool sendImages = true;
        bool sendVideos = true;
        bool sendStickers = true;
        bool sendMusic = true;
        bool sendFiles = true;
        bool sendVoice = true;
        bool sendVideoMessages = true;
        bool linkPreviews = true;
        bool createPolls = true;
        bool addMembers = true;
        // Can be set through Fields or fromJson, but copyWith and withAllMedia carry it over
        // unchanged.
        bool pinMessages = false;
        bool editGroupInfo = false;

        bool operator==(const Fields&) const = default;
    };

    // Every flag that copyWith may change; pinMessages is not among them.
    struct Changes {
        // Three states are needed here: empty keeps the flag, true and false set it. A plain bool
        // could not tell "leave it" from "turn it off".
        std::optional<bool> sendMessages;
        std::optional<bool> sendImages;
        std::optional<bool> sendVideos;
        std::optional<bool> sendStickers;
        std::optional<bool> sendMusic;
        std::optional<bool> sendFiles;
        std::optional<bool> sendVoice;
        std::optional<bool> sendVideoMessages;
        std::optional<bool> linkPreviews;
        std::optional<bool> createPolls;
        std::optional<bool> addMembers;
        std::optional<bool> editGroupInfo;
    };

    // The default permission set.
    GroupMemberPermissions() = default;
    explicit GroupMemberPermissions(const Fields& fields) : _f(fields) {}

    // Each flag absent, null or a bool (type error otherwise).
    static GroupMemberPermissions fromJson(const Json& json);
    // Writes the thirteen flags even where they equal the defaults, so reading the result back
    // gives an equal set whatever the defaults are.
    Json toJson() const;

    bool sendMessages() const { return _f.sendMessages; }
    bool sendImages() const { return _f.sendImages; }
    bool sendVideos() const { return _f.sendVideos; }
    bool sendStickers() const { return _f.sendStickers; }
    bool sendMusic() const { return _f.sendMusic; }
    bool sendFiles() const { return _f.sendFiles; }
    bool sendVoice() const { return _f.sendVoice; }
    bool sendVideoMessages() const { return _f.sendVideoMessages; }
    bool linkPreviews() const { return _f.linkPreviews; }
    bool createPolls() const { return _f.createPolls; }
    bool addMembers() const { return _f.addMembers; }
    bool pinMessages() const { return _f.pinMessages; }
    bool editGroupInfo() const { return _f.editGroupInfo; }

    // Leaves this object alone and returns the changed copy; an empty Changes gives an equal one.
    GroupMemberPermissions copyWith(const Changes& changes) const;
    // Every media flag (images to polls) set to `enabled`; the rest kept.
    GroupMemberPermissions withAllMedia(bool enabled) const;

    // Compares the same thirteen flags that hash() combines, so equal sets hash alike. Keep the
    // two in step when a flag is added.
    bool operator==(const GroupMemberPermissions&) const = default;
    // Combines the thirteen flags in field order.
    std::size_t hash() const;

private:
    Fields _f;
};

// The signed-in user's own access to one group.
class GroupAccess {
public:
    // canManage and canSetRoles are stored as received, but fromJson refuses values that disagree
    // with the role. Code that builds Fields by hand has to keep them in agreement itself.
    struct Fields {
        QString groupId;
        QString chatId;
        QString role;
        // Has to be false for an owner in fromJson. allMuted has no such rule, so an owner's
        // record may carry allMuted as true.
        bool muted = false;
        bool canManage = false;
        bool canSetRoles = false;
        bool allMuted = false;
        bool restrictMemberProfiles = false;
        bool restrictMemberDirectMessages = false;
        // Stays the default permission set when the JSON has no object under this key.
        GroupMemberPermissions memberPermissions;
        std::int64_t slowModeSeconds = 0;

        bool operator==(const Fields&) const = default;
    };

    explicit GroupAccess(Fields fields) : _f(std::move(fields)) {}

    // Type errors, or "Invalid group access".
    static GroupAccess fromJson(const Json& json);

    const QString& groupId() const { return _f.groupId; }
    const QString& chatId() const { return _f.chatId; }
    const QString& role() const { return _f.role; }
    bool muted() const { return _f.muted; }
    bool canManage() const { return _f.canManage; }
    bool canSetRoles() const { return _f.canSetRoles; }
    bool allMuted() const { return _f.allMuted; }
    bool restrictMemberProfiles() const { return _f.restrictMemberProfiles; }
    bool restrictMemberDirectMessages() const { return _f.restrictMemberDirectMessages; }
    const GroupMemberPermissions& memberPermissions() const { return _f.memberPermissions; }
    std::int64_t slowModeSeconds() const { return _f.slowModeSeconds; }

    bool operator==(const GroupAccess&) const = default;

private:
    Fields _f;
};

// An invitation into a group: for one person, or an open link.
class GroupInvite {
public:
    // Holds less than the JSON does: the creation time, actedAt and actedBy are checked by
    // fromJson and then dropped.
    struct Fields {
        QString id;
        QString groupId;
        QString inviterId;
        // After fromJson one of "pending", "accepted", "declined", "revoked" or "expired".
        QString status;
        // Empty when the invitation names no particular person; otherwise a version-4 UUID after
        // fromJson.
        std::optional<QString> inviteeId;
        bool requiresApproval = false;
        // Empty for a reusable invitation even if the JSON gives a time, and empty when no expiry
        // is given. A status of "pending" does not say that this time is still ahead, as fromJson
        // compares it with the creation time and not with the present.
        std::optional<IsoTime> expiresAt;

        bool operator==(const Fields&) const = default;
    };

    explicit GroupInvite(Fields fields) : _f(std::move(fields)) {}

    // Type errors, the date-time parser's error, "Invalid invitation transition"
    // or "Invalid group invite".
    static GroupInvite fromJson(const Json& json);

    const QString& id() const { return _f.id; }
    const QString& groupId() const { return _f.groupId; }
    const QString& inviterId() const { return _f.inviterId; }
    const QString& status() const { return _f.status; }
    const std::optional<QString>& inviteeId() const { return _f.inviteeId; }
    bool requiresApproval() const { return _f.requiresApproval; }
    const std::optional<IsoTime>& expiresAt() const { return _f.expiresAt; }

    bool operator==(const GroupInvite&) const = default;

private:
    Fields _f;
};

// What the holder of an invitation sees before joining.
class GroupInvitePreview {
public:
    // Cannot be default-built, because GroupInvite has no default constructor, so the values are
    // given together in braces. Their order there is the order of these members.
    struct Fields {
        GroupInvite invite;
        QString name;
        std::optional<QString> avatarUrl;
        // Empty when the group has no description, whereas GroupSummary uses an empty text for
        // that.
        std::optional<QString> description;
        // Empty means that no count was given; 0 is a real count.
        std::optional<std::int64_t> memberCount;

        bool operator==(const Fields&) const = default;
    };

    explicit GroupInvitePreview(Fields fields) : _f(std::move(fields)) {}

    // Type errors, the invitation's errors, or "Invalid invite preview".
    static GroupInvitePreview fromJson(const Json& json);

    const GroupInvite& invite() const { return _f.invite; }
    const QString& name() const { return _f.name; }
    const std::optional<QString>& avatarUrl() const { return _f.avatarUrl; }
    const std::optional<QString>& description() const { return _f.description; }
    const std::optional<std::int64_t>& memberCount() const { return _f.memberCount; }

    bool operator==(const GroupInvitePreview&) const = default;

private:
    Fields _f;
};

// The answer to creating an invitation: the pending invitation and its token.
class CreatedGroupInvite {
public:
    // Accepts any invitation and token. The token's form and the pending status are checked in
    // fromJson alone.
    CreatedGroupInvite(GroupInvite invite, QString token)
        : _invite(std::move(invite)), _token(std::move(token)) {}

    // "Invalid invitation token", the invitation's errors, or
    // "Created invitation must be pending".
    static CreatedGroupInvite fromJson(const Json& json);

    const GroupInvite& invite() const { return _invite; }
    const QString& token() const { return _token; }

    // The token takes part, so the same invitation with another token is unequal.
    bool operator==(const CreatedGroupInvite&) const = default;

private:
    GroupInvite _invite;
    QString _token;
};

// A request to join a group.
class GroupJoinRequest {
public:
    struct Fields {
        QString id;
        QString groupId;
        QString requesterId;
        // After fromJson one of "pending", "accepted", "declined", "cancelled" or "expired". The
        // set differs from that of invitations, which have "revoked" in place of "cancelled".
        QString status;
        // The one time that is kept; the review time and reviewer are checked and dropped.
        IsoTime createdAt;

        bool operator==(const Fields&) const = default;
    };

    explicit GroupJoinRequest(Fields fields) : _f(std::move(fields)) {}

    // Type errors, "Invalid join request", "Invalid request transition" or the
    // date-time parser's error.
    static GroupJoinRequest fromJson(const Json& json);

    const QString& id() const { return _f.id; }
    const QString& groupId() const { return _f.groupId; }
    const QString& requesterId() const { return _f.requesterId; }
    const QString& status() const { return _f.status; }
    const IsoTime& createdAt() const { return _f.createdAt; }

    bool operator==(const GroupJoinRequest&) const = default;

private:
    Fields _f;
};

// The result of handing a group to a new owner.
class GroupOwnershipTransfer {
public:
    // Keeps the ids alone. The two member objects in the JSON prove the new roles during fromJson
    // and are not stored.
    struct Fields {
        QString groupId;
        QString chatId;
        QString previousOwnerId;
        // Differs from previousOwnerId after fromJson: a transfer to oneself is refused.
        QString ownerId;

        bool operator==(const Fields&) const = default;
    };

    explicit GroupOwnershipTransfer(Fields fields) : _f(std::move(fields)) {}

    // Type errors, "Invalid ownership transfer", "Invalid group member" or
    // "Invalid ownership result".
    static GroupOwnershipTransfer fromJson(const Json& json);

    const QString& groupId() const { return _f.groupId; }
    const QString& chatId() const { return _f.chatId; }
    const QString& previousOwnerId() const { return _f.previousOwnerId; }
    const QString& ownerId() const { return _f.ownerId; }

    bool operator==(const GroupOwnershipTransfer&) const = default;

private:
    Fields _f;
};

}  // namespace corvena::model

// Has to stand after the complete class, since it calls hash(), and before the first unordered
// container keyed by permission sets.
template <>
struct std::hash<corvena::model::GroupMemberPermissions> {
    std::size_t operator()(const corvena::model::GroupMemberPermissions& value) const noexcept {
        return value.hash();
    }
};
