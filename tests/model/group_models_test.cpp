/*
 * Pins down how group records are read from JSON, which field combinations their readers refuse,
 * and how permission flags are copied, compared, hashed and written. The reader tests start from a
 * valid base record and give checkCases a table of merge patches; it patches a fresh copy for
 * every row, runs the reader lambda and compares the outcome, so rows cannot affect one another.
 * Messages are compared exactly, so where a record breaks two rules the row also fixes which check
 * runs first. memberJson and inviteJson are nested into larger records, so a change to them
 * reaches those tests too.
 */
#include "core/model/group_models.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "record_cases.h"

namespace corvena::model {
namespace {

using namespace corvena::testing;
using namespace Qt::Literals::StringLiterals;

TEST(GroupMemberPermissionsTest, ReadsDefaultsForAbsentFlags) {
    // One flag is given, so the checks on the other twelve see defaults: eleven are on, while
    // editGroupInfo is off.
    const auto permissions = GroupMemberPermissions::fromJson(Json{{"pinMessages", true}});
    EXPECT_TRUE(permissions.sendMessages() && permissions.sendImages() && permissions.sendVideos() &&
                permissions.sendStickers() && permissions.sendMusic() && permissions.sendFiles() &&
                permissions.sendVoice() && permissions.sendVideoMessages() && permissions.linkPreviews() &&
                permissions.createPolls() && permissions.addMembers());
    EXPECT_TRUE(permissions.pinMessages());
    EXPECT_FALSE(permissions.editGroupInfo());
    // An explicit null counts as absent and falls back to the default, but a value of the wrong
    // type, as in the next check, is an error and is not replaced by the default.
    EXPECT_EQ(GroupMemberPermissions::fromJson(Json{{"sendFiles", nullptr}}), GroupMemberPermissions());
    expectOutcome(Json{{"sendFiles", "no"}}, kTypeError,
                  [](const Json& json) { GroupMemberPermissions::fromJson(json); });
}

TEST(GroupMemberPermissionsTest, WriterListsThirteenFlagsInOrder) {
    // One flag that defaults to true and one that defaults to false are flipped, so the expected
    // text cannot be met by writing the defaults.
    const auto permissions = GroupMemberPermissions().copyWith({.sendVoice = false, .editGroupInfo = true});
    const Json written = permissions.toJson();
    // The dumped text is compared, so key order is part of the contract. The expected order is not
    // alphabetical, which means Json has to keep insertion order for this to hold.
    EXPECT_EQ(
        written.dump(),
        R"({"sendMessages":true,"sendImages":true,"sendVideos":true,"sendStickers":true,"sendMusic":true,)"
        R"("sendFiles":true,"sendVoice":false,"sendVideoMessages":true,"linkPreviews":true,"createPolls":true,)"
        R"("addMembers":true,"pinMessages":false,"editGroupInfo":true})");
    EXPECT_EQ(GroupMemberPermissions::fromJson(written), permissions);
}

TEST(GroupMemberPermissionsTest, CopiesKeepWhatTheyDoNotName) {
    // Both flags differ from their defaults, so a copy that restarted from the defaults would be
    // caught.
    const auto pinned = GroupMemberPermissions::fromJson(Json{{"pinMessages", true}, {"addMembers", false}});
    // Passing nullopt means the same as leaving the field out: sendFiles keeps its value of true
    // and is not cleared.
    const auto copy = pinned.copyWith({.sendMessages = false, .sendFiles = std::nullopt});
    EXPECT_FALSE(copy.sendMessages());
    EXPECT_TRUE(copy.sendFiles());
    EXPECT_TRUE(copy.pinMessages());

    // The media switch covers the nine flags checked below, link previews and polls among them.
    // Plain messages, adding members and pinning lie outside it and keep their values.
    const auto noMedia = pinned.withAllMedia(false);
    EXPECT_FALSE(noMedia.sendImages() || noMedia.sendVideos() || noMedia.sendStickers() ||
                 noMedia.sendMusic() || noMedia.sendFiles() || noMedia.sendVoice() ||
                 noMedia.sendVideoMessages() || noMedia.linkPreviews() || noMedia.createPolls());
    EXPECT_TRUE(noMedia.sendMessages());
    EXPECT_FALSE(noMedia.addMembers());
    EXPECT_TRUE(noMedia.pinMessages());
    // This gives back an equal record because the nine media flags were all on in pinned. A record
    // with mixed media flags would not survive the off and on round, since the earlier values are
    // not remembered.
    EXPECT_EQ(noMedia.withAllMedia(true), pinned);
}

TEST(GroupMemberPermissionsTest, EqualRecordsHashAlike) {
    // The two records are built by different routes, copying and reading, so equality and hash
    // must depend on the flag values alone.
    const auto a = GroupMemberPermissions().copyWith({.sendMusic = false});
    const auto b = GroupMemberPermissions::fromJson(Json{{"sendMusic", false}});
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<GroupMemberPermissions>{}(a), std::hash<GroupMemberPermissions>{}(b));
    // Each flag, moved alone, makes a different record with its own hash.
    std::unordered_set<std::size_t> hashes{GroupMemberPermissions().hash()};
    // The object needs a name here. items() refers to the object it walks, and before C++23 a
    // temporary in the loop header would be destroyed before the first pass.
    const Json flags = GroupMemberPermissions().toJson();
    for (const auto& [key, value] : flags.items()) {
        // Absent flags take their defaults, so an object holding a single negated key yields a
        // record that differs from the default in exactly that flag.
        const auto changed = GroupMemberPermissions::fromJson(Json{{key, !value.get<bool>()}});
        EXPECT_NE(changed, GroupMemberPermissions()) << key;
        hashes.insert(changed.hash());
    }
    // The default record plus thirteen single changes makes 14. A flag left out of the hash would
    // repeat the default's hash and lower the count; a new flag raises the expected number.
    EXPECT_EQ(hashes.size(), 14u);
}

// Valid as it stands: an active member, neither muted nor banned. The id and role can be chosen so
// that the ownership transfer test can build both of its rows from it.
Json memberJson(const std::string& id = kUuid, const char* role = "member") {
    return Json{{"id", id},       {"handle", "ann"}, {"displayName", "Ann"}, {"role", role},
                {"muted", false}, {"active", true},  {"banned", false}};
}

TEST(GroupMemberTest, ReaderRules) {
    constexpr const char* kInvalid = "Invalid group member";
    // A banned member must be inactive, and an owner must be active and unmuted. The version-1 id
    // differs from kUuid only in the digit that opens its third group, so the version is what gets
    // it refused. A null in a patch removes the member, which is why a missing id is a type error
    // and not an invalid member.
    checkCases(memberJson(),
               {
                   {"valid", "{}", kAccepted},
                   {"owner", R"({"role":"owner"})", kAccepted},
                   {"banned and active", R"({"banned":true})", kInvalid},
                   {"banned", R"({"banned":true,"active":false})", kAccepted},
                   {"muted owner", R"({"role":"owner","muted":true})", kInvalid},
                   {"inactive owner", R"({"role":"owner","active":false})", kInvalid},
                   {"unknown role", R"({"role":"guest"})", kInvalid},
                   {"upper-case handle", R"({"handle":"Ann"})", kInvalid},
                   {"version-1 id", R"({"id":"3f2b8c1e-5d4a-1b7c-9e1f-2a3b4c5d6e7f"})", kInvalid},
                   {"text flag", R"({"muted":"no"})", kTypeError},
                   {"no id", R"({"id":null})", kTypeError},
                   {"numeric avatar", R"({"avatarUrl":5})", kTypeError},
               },
               [](const Json& json) { GroupMember::fromJson(json); });
}

TEST(GroupAccessTest, ReaderRules) {
    const Json base{{"groupId", kUuid}, {"chatId", kUuid2},  {"role", "admin"},
                    {"muted", false},   {"canManage", true}, {"canSetRoles", false}};
    constexpr const char* kInvalid = "Invalid group access";
    // The capability flags have to agree with the role: setting roles goes with the owner,
    // managing with owner or admin. The base is an admin, so the owner rows must also turn
    // canSetRoles on and the accepted member row must turn canManage off.
    checkCases(base,
               {
                   {"admin", "{}", kAccepted},
                   {"owner", R"({"role":"owner","canSetRoles":true})", kAccepted},
                   {"member", R"({"role":"member","canManage":false})", kAccepted},
                   {"admin setting roles", R"({"canSetRoles":true})", kInvalid},
                   {"managing member", R"({"role":"member"})", kInvalid},
                   {"muted owner", R"({"role":"owner","canSetRoles":true,"muted":true})", kInvalid},
                   {"bad chat id", R"({"chatId":"c"})", kInvalid},
                   {"no manage flag", R"({"canManage":null})", kTypeError},
                   {"text all-muted", R"({"allMuted":"yes"})", kTypeError},
                   {"text slow mode", R"({"slowModeSeconds":"30"})", kTypeError},
                   {"bad permission", R"({"memberPermissions":{"sendFiles":"no"}})", kTypeError},
               },
               [](const Json& json) { GroupAccess::fromJson(json); });

    // The slow mode value is cut, not rounded: 30.7 gives 30, where rounding would give 31.
    const auto access = GroupAccess::fromJson(
        patched(base, R"({"slowModeSeconds":30.7,"allMuted":true,"memberPermissions":{"sendFiles":false}})"));
    EXPECT_EQ(access.slowModeSeconds(), 30);
    EXPECT_TRUE(access.allMuted());
    EXPECT_FALSE(access.restrictMemberProfiles());
    EXPECT_FALSE(access.memberPermissions().sendFiles());
    // Permissions that are not an object fall back to the defaults, whereas an object holding a
    // badly typed flag is a type error, as the last row above shows.
    EXPECT_EQ(GroupAccess::fromJson(patched(base, R"({"memberPermissions":"all"})")).memberPermissions(),
              GroupMemberPermissions());
    EXPECT_EQ(GroupAccess::fromJson(base).slowModeSeconds(), 0);
}

// A pending invitation that expires seven days after its creation. It carries no actedAt or
// actedBy because a pending record with either one is refused.
Json inviteJson() {
    return Json{{"id", kUuid},
                {"groupId", kUuid2},
                {"inviterId", kUuid3},
                {"status", "pending"},
                {"requiresApproval", false},
                {"createdAt", "2026-01-01T00:00:00Z"},
                {"expiresAt", "2026-01-08T00:00:00Z"}};
}

TEST(GroupInviteTest, ReaderRules) {
    constexpr const char* kTransition = "Invalid invitation transition";
    constexpr const char* kInvalid = "Invalid group invite";
    // The leading comma lets this fragment be glued on after a status member. Without it the
    // patches below would not parse.
    const std::string acted = R"(,"actedAt":"2026-01-02T00:00:00Z","actedBy":")" + kUuid4 + "\"";
    const std::string accepted = R"({"status":"accepted")" + acted + "}";
    const std::string pendingActed = R"({"status":"pending")" + acted + "}";
    const std::string invitee = R"({"inviteeId":")" + kUuid4 + "\"}";
    // Who acted matters by status: accepted needs a time and an actor, revoked needs only a time,
    // but an actor that is present must be a UUID. The paused row also lacks an actor, yet reports
    // the general message. Rows keep bare pointers, so the texts joined inside the table are valid
    // just until this call ends, which is long enough.
    checkCases(
        inviteJson(),
        {
            {"pending", "{}", kAccepted},
            {"for one person", invitee.c_str(), kAccepted},
            {"accepted", accepted.c_str(), kAccepted},
            {"revoked without actor", R"({"status":"revoked","actedAt":"2026-01-02T00:00:00Z"})", kAccepted},
            {"pending but acted", pendingActed.c_str(), kTransition},
            {"pending with actor only", (R"({"actedBy":")" + kUuid4 + "\"}").c_str(), kTransition},
            {"accepted without actor", R"({"status":"accepted","actedAt":"2026-01-02T00:00:00Z"})",
             kTransition},
            {"declined without time", R"({"status":"declined"})", kTransition},
            {"actor not a UUID", R"({"status":"revoked","actedAt":"2026-01-02T00:00:00Z","actedBy":"x"})",
             kTransition},
            {"bad acted time", R"({"status":"revoked","actedAt":"then"})", "Invalid date format: then"},
            {"unknown status", R"({"status":"paused","actedAt":"2026-01-02T00:00:00Z"})", kInvalid},
            {"expiry at creation", R"({"expiresAt":"2026-01-01T00:00:00Z"})", kInvalid},
            {"expiry before creation", R"({"expiresAt":"2025-12-31T00:00:00Z"})", kInvalid},
            {"reusable ignores expiry", R"({"reusable":true,"expiresAt":"2025-12-31T00:00:00Z"})", kAccepted},
            {"reusable ignores a bad expiry", R"({"reusable":true,"expiresAt":5})", kAccepted},
            {"numeric expiry", R"({"expiresAt":5})", kTypeError},
            {"no creation time", R"({"createdAt":null})", kTypeError},
            {"bad invitee", R"({"inviteeId":"x"})", kInvalid},
            {"numeric invitee", R"({"inviteeId":5})", kTypeError},
            {"bad id", R"({"id":"i"})", kInvalid},
            {"no approval flag", R"({"requiresApproval":null})", kTypeError},
        },
        [](const Json& json) { GroupInvite::fromJson(json); });
    // A reusable invitation drops even a valid expiry, in line with the rows where a past or
    // numeric one is ignored. An ordinary invitation may also have none, as the next check shows.
    EXPECT_FALSE(GroupInvite::fromJson(patched(inviteJson(), R"({"reusable":true})")).expiresAt());
    EXPECT_FALSE(GroupInvite::fromJson(patched(inviteJson(), R"({"expiresAt":null})")).expiresAt());
    EXPECT_TRUE(GroupInvite::fromJson(inviteJson()).expiresAt());
}

TEST(GroupInvitePreviewTest, ReaderRules) {
    // The group id has to equal the groupId of the nested invitation, here kUuid2. Merge patches
    // descend into objects, so a row that changes the group's name leaves its id and size in
    // place.
    const Json base{
        {"invite", inviteJson()},
        {"group", {{"id", kUuid2}, {"name", "Club"}, {"description", "  about  "}, {"memberCount", 3}}}};
    constexpr const char* kInvalid = "Invalid invite preview";
    // This is a valid invitation in itself, since revoking needs no actor. The refusal therefore
    // comes from the preview, which does not take a revoked one.
    const std::string revoked = R"({"invite":{"status":"revoked","actedAt":"2026-01-02T00:00:00Z"}})";
    checkCases(base,
               {
                   {"valid", "{}", kAccepted},
                   {"unknown size", R"({"group":{"memberCount":null}})", kAccepted},
                   {"other group", (R"({"group":{"id":")" + kUuid3 + "\"}}").c_str(), kInvalid},
                   {"revoked invitation", revoked.c_str(), kInvalid},
                   {"blank name", R"({"group":{"name":"  "}})", kInvalid},
                   {"negative size", R"({"group":{"memberCount":-1}})", kInvalid},
                   {"fractional size", R"({"group":{"memberCount":1.5}})", kInvalid},
                   {"no invitation", R"({"invite":null})", kTypeError},
                   {"no group", R"({"group":null})", kTypeError},
                   {"numeric name", R"({"group":{"name":5}})", kTypeError},
                   {"broken invitation", R"({"invite":{"id":"x"}})", "Invalid group invite"},
               },
               [](const Json& json) { GroupInvitePreview::fromJson(json); });
    const auto preview = GroupInvitePreview::fromJson(base);
    EXPECT_EQ(preview.description(), u"about"_s);
    EXPECT_EQ(preview.memberCount(), 3);
    // The description is lenient and turns the number 12 into text, while a numeric group name is
    // a type error.
    EXPECT_EQ(GroupInvitePreview::fromJson(patched(base, R"({"group":{"description":12}})")).description(),
              u"12"_s);
}

TEST(CreatedGroupInviteTest, ReaderRules) {
    const std::string token(32, 'T');
    const Json base{{"token", token}, {"invite", inviteJson()}};
    // The base token has 32 characters and one of 31 is refused. The plus row is again 1 + 31 = 32
    // long, so its character is at fault and not its length. The revoked invitation reads well by
    // itself and is refused by the outer record.
    checkCases(
        base,
        {
            {"valid", "{}", kAccepted},
            {"token of 31", (R"({"token":")" + std::string(31, 'T') + "\"}").c_str(),
             "Invalid invitation token"},
            {"token with a plus", (R"({"token":"+)" + std::string(31, 'T') + "\"}").c_str(),
             "Invalid invitation token"},
            {"numeric token", R"({"token":5})", kTypeError},
            {"no invitation", R"({"invite":null})", kTypeError},
            {"revoked invitation", R"({"invite":{"status":"revoked","actedAt":"2026-01-02T00:00:00Z"}})",
             "Created invitation must be pending"},
        },
        [](const Json& json) { CreatedGroupInvite::fromJson(json); });
    EXPECT_EQ(CreatedGroupInvite::fromJson(base).token(), QString::fromStdString(token));
}

TEST(GroupJoinRequestTest, ReaderRules) {
    const Json base{{"id", kUuid},         {"groupId", kUuid2},  {"requesterId", kUuid3},
                    {"status", "pending"}, {"inviteId", kUuid4}, {"createdAt", "2026-01-01T00:00:00Z"}};
    constexpr const char* kInvalid = "Invalid join request";
    constexpr const char* kTransition = "Invalid request transition";
    // There is no leading comma here, unlike the invitation fragment, because this text also
    // stands alone between braces in pendingReviewed.
    const std::string reviewed = R"("reviewedAt":"2026-01-02T00:00:00Z","reviewedBy":")" + kUuid + "\"";
    const std::string accepted = R"({"status":"accepted",)" + reviewed + "}";
    const std::string pendingReviewed = "{" + reviewed + "}";
    // A finished request needs a review time. Accepting needs a reviewer as well, while expiry
    // does not. The bad reviewer row has a valid time, so the id alone causes the refusal.
    checkCases(
        base,
        {
            {"pending", "{}", kAccepted},
            {"accepted", accepted.c_str(), kAccepted},
            {"expired without reviewer", R"({"status":"expired","reviewedAt":"2026-01-02T00:00:00Z"})",
             kAccepted},
            {"pending without invitation", R"({"inviteId":null})", kInvalid},
            {"unknown status", R"({"status":"done"})", kInvalid},
            {"bad invitation id", R"({"inviteId":"x"})", kInvalid},
            {"pending but reviewed", pendingReviewed.c_str(), kTransition},
            {"accepted without reviewer", R"({"status":"accepted","reviewedAt":"2026-01-02T00:00:00Z"})",
             kTransition},
            {"cancelled without time", R"({"status":"cancelled"})", kTransition},
            {"reviewer not a UUID",
             R"({"status":"declined","reviewedAt":"2026-01-02T00:00:00Z","reviewedBy":"r"})", kTransition},
            {"bad review time", R"({"status":"expired","reviewedAt":"then"})", "Invalid date format: then"},
            {"numeric review time", R"({"status":"expired","reviewedAt":5})", kTypeError},
            {"no creation time", R"({"createdAt":null})", kTypeError},
            {"no status", R"({"status":null})", kTypeError},
        },
        [](const Json& json) { GroupJoinRequest::fromJson(json); });
}

TEST(GroupOwnershipTransferTest, ReaderRules) {
    const Json base{{"groupId", kUuid},
                    {"chatId", kUuid2},
                    {"previousOwnerId", kUuid3},
                    {"ownerId", kUuid4},
                    {"previousOwner", memberJson(kUuid3, "admin")},
                    {"owner", memberJson(kUuid4, "owner")}};
    // After this patch the owner row, still kUuid4, no longer matches ownerId either. The expected
    // message is the transfer one, so the ids are compared with each other before the rows are
    // checked.
    const std::string sameOwner = R"({"ownerId":")" + kUuid3 + "\"}";
    // Only the id inside the owner row changes. The row is still a valid member, so the mismatch
    // with ownerId is what fails.
    const std::string ownerRowOther = R"({"owner":{"id":")" + kUuid + "\"}}";
    checkCases(
        base,
        {
            {"valid", "{}", kAccepted},
            {"same person", sameOwner.c_str(), "Invalid ownership transfer"},
            {"bad group id", R"({"groupId":"g"})", "Invalid ownership transfer"},
            {"numeric owner id", R"({"ownerId":5})", kTypeError},
            {"no previous row", R"({"previousOwner":null})", kTypeError},
            {"broken row", R"({"owner":{"banned":true}})", "Invalid group member"},
            {"previous still owner", R"({"previousOwner":{"role":"owner"}})", "Invalid ownership result"},
            {"previous left", R"({"previousOwner":{"active":false}})", "Invalid ownership result"},
            {"row of someone else", ownerRowOther.c_str(), "Invalid ownership result"},
        },
        [](const Json& json) { GroupOwnershipTransfer::fromJson(json); });
}

TEST(GroupSummaryTest, OwnersAndAdminsManage) {
    auto summary = [](std::optional<QString> role) {
        // Fields left out here take their defaults, which the last two checks rely on: 2000
        // members and public visibility. A missing role grants no management.
        return GroupSummary({.id = u"g"_s,
                             .myRole = std::move(role),
                             .chat = ChatPreview({.id = u"c"_s, .kind = u"group"_s})});
    };
    EXPECT_TRUE(summary(u"owner"_s).canManage());
    EXPECT_TRUE(summary(u"admin"_s).canManage());
    EXPECT_FALSE(summary(u"member"_s).canManage());
    EXPECT_FALSE(summary(std::nullopt).canManage());
    EXPECT_EQ(summary(std::nullopt).maxMembers(), 2000);
    EXPECT_EQ(summary(std::nullopt).visibility(), u"public"_s);
}

}  // namespace
}  // namespace corvena::model
