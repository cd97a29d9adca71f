// The group, pin, call and membership wrappers against the local server:
// every row of their tables, then the friendship checks before calls and the
// answers with rules of their own.
#include "core/base/errors.h"
#include "endpoint_table.h"

namespace corvena::apitest {
namespace {

using api::ApiException;
using api::QueryItems;

// Each id has its own value, so a wrapper that swaps two arguments, such as group and user,
// produces a different path or body and fails its row.
const QString kGroup = QStringLiteral("9f5c8a5e-2d7c-4eaf-b061-5c6d7e8f9a01");
const QString kUser = QStringLiteral("8e4b7f4d-1c6b-4d9e-af50-4b5c6d7e8f90");
const QString kOwner = QStringLiteral("1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d");
const QString kChat = QStringLiteral("a06d9b6f-3e8d-4fb0-8172-6d7e8f9a0b12");
const QString kMessage = QStringLiteral("b17eac70-4f9e-40c1-9283-7e8f9a0b1c23");
const QString kPost = QStringLiteral("5b1e4c1a-8f3e-4a6b-9c2d-1e2f3a4b5c6d");
const QString kCall = QStringLiteral("c28fbd81-5aaf-41d2-a394-8f9a0b1c2d34");
const QString kInvite = QStringLiteral("d390ce92-6bb0-42e3-b4a5-9a0b1c2d3e45");
const QString kRequest = QStringLiteral("e4a1df03-7cc1-43f4-85b6-ab1c2d3e4f56");
const QString kOrder = QStringLiteral("f5b2e014-8dd2-4405-96c7-bc2d3e4f5a67");
// The invite token is no UUID: it has 32 letters and digits in mixed case, and createGroupInvite
// has to hand it back unchanged.
const QString kToken = QStringLiteral("AbCdEfGhIjKlMnOpQrStUvWxYz012345");

// Builds the server's record of one member. "active" is derived as the opposite of "banned", so
// the two cannot contradict each other: banned = true gives active = false. Role and muted are not
// checked against each other, which lets a later test build a muted owner.
Json member(const QString& id, const std::string& role, bool muted = false, bool banned = false) {
    return Json{{"id", utf8(id)}, {"handle", "bob"},   {"displayName", "Bob"}, {"role", role},
                {"muted", muted}, {"active", !banned}, {"banned", banned}};
}

Json invite(const std::string& status) {
    Json value = {{"id", utf8(kInvite)}, {"groupId", utf8(kGroup)},   {"inviterId", utf8(kOwner)},
                  {"status", status},    {"requiresApproval", false}, {"createdAt", "2024-05-01T10:00:00Z"}};
    // An invite that is no longer pending also says when and by whom it was settled. "revoked"
    // therefore gets both fields and "pending" gets neither; a new status used with this helper
    // counts as settled.
    if (status != "pending") {
        value["actedAt"] = "2024-05-02T10:00:00Z";
        value["actedBy"] = utf8(kOwner);
    }
    return value;
}

Json joinRequest(const std::string& status) {
    Json value = {{"id", utf8(kRequest)},       {"groupId", utf8(kGroup)},
                  {"requesterId", utf8(kUser)}, {"inviteId", utf8(kInvite)},
                  {"status", status},           {"createdAt", "2024-05-01T10:00:00Z"}};
    // The same pairing as for invites, under the names reviewedAt and reviewedBy. It covers
    // "cancelled" as well as "accepted", since only "pending" is left without them.
    if (status != "pending") {
        value["reviewedAt"] = "2024-05-02T10:00:00Z";
        value["reviewedBy"] = utf8(kOwner);
    }
    return value;
}

// Carries just the id and the kind. The kind decides the path of a call: "group" goes straight on,
// "direct" needs the friendship check, and another value such as "channel" is refused.
Json chat(const std::string& kind) {
    return Json{{"id", utf8(kChat)}, {"kind", kind}};
}

// Only isFriend varies between the cases. The counters have to agree with each other if they are
// edited: a limit of 3 with 1 used leaves 2 remaining.
Json policy(bool isFriend) {
    return Json{{"chatId", utf8(kChat)},
                {"peer", Json{{"id", utf8(kUser)}, {"handle", "bob"}, {"displayName", "Bob"}}},
                {"isFriend", isFriend},
                {"dailyLimit", 3},
                {"used", 1},
                {"remaining", 2},
                {"resetsAt", "2030-01-01T00:00:00Z"}};
}

// Adds nothing to its base. GoogleTest takes the suite name from the fixture class, so this name
// lets these tests be selected as a group.
class GroupCallEndpointsTest : public EndpointTableTest {};

TEST_F(GroupCallEndpointsTest, EveryRowSendsItsRequestAndReadsItsAnswer) {
    // Expected paths are written out here and not taken from the client, so a changed route fails
    // its row. Some wrappers turn a flag into the HTTP method: setGroupBanned and setPostPinned
    // with false send DELETE without a body, while setGroupMuted with true sends PUT. groupListing
    // reads with GET when no flag is given and switches with PUT when one is.
    const QString group = QStringLiteral("/v1/groups/") + kGroup;
    const QString call = QStringLiteral("/v1/calls/") + kCall;
    // The meeting quota row uses this prefix too, although it stands among the call rows: the
    // quota is read from the membership routes and not from a call.
    const QString membership = QStringLiteral("/v1/membership");
    // One item and a cursor are enough for the list rows, whose summary keeps the item count and
    // the cursor. Those rows therefore do not prove what an item holds. membershipOrderPage
    // differs: its expected result is the whole page. The limits in the queries are the wrappers'
    // own choice, for example 100 for groups, 30 for members and 20 for orders.
    const Json page = {{"items", Json::array({Json{{"id", utf8(kGroup)}}})}, {"nextCursor", "n1"}};
    const Json pageSummary = {{"count", 1}, {"nextCursor", "n1"}};
    // The extra fields z and a have to come back with the record, because the pin rows expect the
    // items exactly as the server sent them.
    const Json pins = {{"items", {Json{{"messageId", utf8(kMessage)}, {"z", 1}, {"a", 2}}}}};
    // Stands in the rows whose wrapper hands the answer on unchanged, so the same value serves as
    // the server's answer and as the expected result.
    const Json ok = {{"ok", true}};
    // Two permissions are set away from a default object. The row compares the body with toJson()
    // of this same object, so it proves that the wrapper sends that form beside slowModeSeconds,
    // but not which keys toJson() writes.
    const model::GroupMemberPermissions permissions =
        model::GroupMemberPermissions().copyWith({.sendImages = false, .editGroupInfo = true});

    // A row reads: name, call, HTTP method, path, query, body, separate idempotency key, server
    // answer, expected result. A body of nullopt means none is sent, which differs from the empty
    // object that createGroupJoinRequest sends for a blank note. createGroup and expandGroup use
    // the key column; meeting purchases and membership orders carry their key in the body instead.
    // The optional list after the result answers reads made first: startCall reads the chat and
    // callToken reads the call.
    const std::vector<EndpointRow> rows = {
        // Groups and members
        {"groups", [](Client& c) { return summarize(c.groups(QStringLiteral("c1"))); }, "GET", "/v1/groups",
         QueryItems{{"limit", "100"}, {"cursor", "c1"}, {"scope", "member"}}, std::nullopt, std::nullopt, page,
         pageSummary},
        {"previewGroup", [](Client& c) { return summarize(c.previewGroup(kGroup)); }, "GET", group + "/preview", {},
         std::nullopt, std::nullopt, ok, ok},
        {"groupByHandle", [](Client& c) { return summarize(c.groupByHandle("  @Team_One ")); }, "GET",
         "/v1/groups/by-handle/team_one", {}, std::nullopt, std::nullopt, ok, ok},
        {"groupAccess", [](Client& c) { return summarize(c.groupAccess(kGroup)); }, "GET", group + "/access", {},
         std::nullopt, std::nullopt,
         Json{{"groupId", utf8(kGroup)}, {"chatId", utf8(kChat)}, {"role", "admin"}, {"muted", false},
              {"canManage", true}, {"canSetRoles", false}},
         Json{{"groupId", utf8(kGroup)}, {"role", "admin"}}},
        {"groupPresence", [](Client& c) { return summarize(c.groupPresence(kGroup)); }, "GET", group + "/presence", {},
         std::nullopt, std::nullopt, ok, ok},
        {"createGroup", [](Client& c) { return summarize(c.createGroup("Team", std::nullopt, "public", "group_1")); },
         "POST", "/v1/groups", {}, Json{{"name", "Team"}, {"description", nullptr}, {"visibility", "public"}},
         QStringLiteral("group_1"), ok, ok},
        {"updateGroupProfile",
         [](Client& c) {
             // All six fields are set, so each has to reach the body. joinRequiresApproval is
             // false here, which shows that a given false is sent and not mistaken for a field
             // left out. Designated initializers must keep the order in which the struct declares
             // its fields, so a new field goes in at its declared place.
             return summarize(c.updateGroupProfile(kGroup, {.name = "Team",
                                                            .description = QStringLiteral("About"),
                                                            .imageId = QStringLiteral("img1"),
                                                            .restrictMemberProfiles = true,
                                                            .handle = QStringLiteral("team"),
                                                            .joinRequiresApproval = false}));
         },
         "PUT", group + "/profile", {},
         Json{{"name", "Team"}, {"description", "About"}, {"imageId", "img1"}, {"restrictMemberProfiles", true},
              {"handle", "team"}, {"joinRequiresApproval", false}},
         std::nullopt, ok, ok},
        {"joinGroup", [](Client& c) { return summarize(c.joinGroup(kGroup)); }, "POST", group + "/join", {},
         std::nullopt, std::nullopt, ok, ok},
        {"leaveReportedGroup", [](Client& c) { return summarize(c.leaveReportedGroup(kGroup)); }, "DELETE",
         group + "/membership", {}, std::nullopt, std::nullopt, Json(), Json()},
        {"dissolveGroup", [](Client& c) { return summarize(c.dissolveGroup(kGroup)); }, "DELETE", group, {},
         std::nullopt, std::nullopt, Json(), Json()},
        {"clearGroupMessages", [](Client& c) { return summarize(c.clearGroupMessages(kGroup)); }, "DELETE",
         group + "/messages", {}, std::nullopt, std::nullopt, ok, ok},
        {"groupMembers", [](Client& c) { return summarize(c.groupMembers(kGroup, true, "   ", QStringLiteral("c2"))); },
         "GET", group + "/members", QueryItems{{"limit", "30"}, {"cursor", "c2"}, {"kind", "banned"}, {"q", ""}},
         std::nullopt, std::nullopt, page, pageSummary},
        {"setGroupRole", [](Client& c) { return summarize(c.setGroupRole(kGroup, kUser, "admin")); }, "PUT",
         group + "/members/" + kUser + "/role", {}, Json{{"role", "admin"}}, std::nullopt, member(kUser, "admin"),
         Json{{"id", utf8(kUser)}, {"role", "admin"}, {"muted", false}, {"banned", false}}},
        {"setGroupMuted", [](Client& c) { return summarize(c.setGroupMuted(kGroup, kUser, true)); }, "PUT",
         group + "/members/" + kUser + "/mute", {}, std::nullopt, std::nullopt, member(kUser, "member", true),
         Json{{"id", utf8(kUser)}, {"role", "member"}, {"muted", true}, {"banned", false}}},
        {"setGroupBanned", [](Client& c) { return summarize(c.setGroupBanned(kGroup, kUser, false)); }, "DELETE",
         group + "/members/" + kUser + "/ban", {}, std::nullopt, std::nullopt, member(kUser, "member"),
         Json{{"id", utf8(kUser)}, {"role", "member"}, {"muted", false}, {"banned", false}}},
        {"setGroupMemberPermissions",
         [permissions](Client& c) { return summarize(c.setGroupMemberPermissions(kGroup, permissions, 30)); }, "PUT",
         group + "/member-permissions", {}, Json{{"permissions", permissions.toJson()}, {"slowModeSeconds", 30}},
         std::nullopt, ok, ok},
        {"transferGroupOwnership", [](Client& c) { return summarize(c.transferGroupOwnership(kGroup, kUser)); }, "PUT",
         group + "/owner", {}, Json{{"userId", utf8(kUser)}}, std::nullopt,
         Json{{"groupId", utf8(kGroup)}, {"chatId", utf8(kChat)}, {"previousOwnerId", utf8(kOwner)},
              {"ownerId", utf8(kUser)}, {"previousOwner", member(kOwner, "admin")}, {"owner", member(kUser, "owner")}},
         Json{{"ownerId", utf8(kUser)}}},
        // Invitations and join requests
        {"groupInvites", [](Client& c) { return summarize(c.groupInvites(kGroup)); }, "GET", group + "/invites",
         QueryItems{{"limit", "30"}}, std::nullopt, std::nullopt, page, pageSummary},
        {"createGroupInvite", [](Client& c) { return summarize(c.createGroupInvite(kGroup, kUser, 86400, true)); },
         "POST", group + "/invites", {},
         Json{{"inviteeId", utf8(kUser)}, {"expiresInSeconds", 86400}, {"requiresApproval", true}}, std::nullopt,
         Json{{"token", utf8(kToken)}, {"invite", invite("pending")}},
         Json{{"token", utf8(kToken)}, {"invite", {{"id", utf8(kInvite)}, {"status", "pending"}}}}},
        {"revokeGroupInvite", [](Client& c) { return summarize(c.revokeGroupInvite(kGroup, kInvite)); }, "DELETE",
         group + "/invites/" + kInvite, {}, std::nullopt, std::nullopt, invite("revoked"),
         Json{{"id", utf8(kInvite)}, {"status", "revoked"}}},
        {"previewGroupInvite", [](Client& c) { return summarize(c.previewGroupInvite("  tok ")); }, "POST",
         "/v1/groups/invites/preview", {}, Json{{"token", "tok"}}, std::nullopt,
         Json{{"invite", invite("pending")}, {"group", {{"id", utf8(kGroup)}, {"name", "Team"}}}},
         Json{{"name", "Team"}, {"invite", {{"id", utf8(kInvite)}, {"status", "pending"}}}}},
        {"acceptGroupInvite", [](Client& c) { return summarize(c.acceptGroupInvite(" tok")); }, "POST",
         "/v1/groups/invites/accept", {}, Json{{"token", "tok"}}, std::nullopt, ok, ok},
        {"groupJoinRequests", [](Client& c) { return summarize(c.groupJoinRequests(kGroup, QStringLiteral("c3"))); },
         "GET", group + "/join-requests", QueryItems{{"limit", "30"}, {"cursor", "c3"}}, std::nullopt, std::nullopt,
         page, pageSummary},
        {"myGroupJoinRequests", [](Client& c) { return summarize(c.myGroupJoinRequests()); }, "GET",
         "/v1/groups/join-requests/mine", QueryItems{{"limit", "30"}}, std::nullopt, std::nullopt, page, pageSummary},
        {"createGroupJoinRequest", [](Client& c) { return summarize(c.createGroupJoinRequest(kGroup, "   ")); },
         "POST", group + "/join-requests", {}, Json::object(), std::nullopt, joinRequest("pending"),
         Json{{"id", utf8(kRequest)}, {"status", "pending"}}},
        {"reviewGroupJoinRequest",
         [](Client& c) { return summarize(c.reviewGroupJoinRequest(kGroup, kRequest, true)); }, "PUT",
         group + "/join-requests/" + kRequest, {}, Json{{"decision", "accepted"}}, std::nullopt,
         joinRequest("accepted"), Json{{"id", utf8(kRequest)}, {"status", "accepted"}}},
        {"cancelGroupJoinRequest", [](Client& c) { return summarize(c.cancelGroupJoinRequest(kGroup, kRequest)); },
         "DELETE", group + "/join-requests/" + kRequest, {}, std::nullopt, std::nullopt, joinRequest("cancelled"),
         Json{{"id", utf8(kRequest)}, {"status", "cancelled"}}},
        // Public directory and capacity
        {"groupDiscovery", [](Client& c) { return summarize(c.groupDiscovery("", QStringLiteral("c4"))); }, "GET",
         "/v1/group-discovery/public", QueryItems{{"q", ""}, {"cursor", "c4"}}, std::nullopt, std::nullopt, ok, ok},
        {"groupListing read", [](Client& c) { return summarize(c.groupListing(kGroup)); }, "GET",
         "/v1/group-discovery/" + kGroup, {}, std::nullopt, std::nullopt, ok, ok},
        {"groupListing switch", [](Client& c) { return summarize(c.groupListing(kGroup, false)); }, "PUT",
         "/v1/group-discovery/" + kGroup, {}, Json{{"enabled", false}}, std::nullopt, ok, ok},
        {"groupExpansionOptions", [](Client& c) { return summarize(c.groupExpansionOptions(kGroup)); }, "GET",
         group + "/expansion-options", {}, std::nullopt, std::nullopt, Json{{"items", {Json{{"size", 500}}, 7}}},
         Json::array({Json{{"size", 500}}})},
        {"expandGroup", [](Client& c) { return summarize(c.expandGroup(kGroup, 500, "group-expand_1")); }, "POST",
         group + "/expand", {}, Json{{"size", 500}}, QStringLiteral("group-expand_1"), ok, ok},
        // Pins and messages
        {"chatPinnedMessages", [](Client& c) { return summarize(c.chatPinnedMessages(kChat)); }, "GET",
         "/v1/chats/" + kChat + "/pinned-messages", QueryItems{{"history", "false"}}, std::nullopt, std::nullopt, pins,
         pins["items"]},
        {"groupPinnedMessages", [](Client& c) { return summarize(c.groupPinnedMessages(kGroup)); }, "GET",
         group + "/pinned-messages", QueryItems{{"history", "false"}}, std::nullopt, std::nullopt, pins, pins["items"]},
        {"setChatPinnedMessage", [](Client& c) { return summarize(c.setChatPinnedMessage(kChat, kMessage, true)); },
         "PUT", "/v1/chats/" + kChat + "/pinned-messages/" + kMessage, {}, Json{{"pinned", true}}, std::nullopt, pins,
         pins["items"]},
        {"setPostPinned", [](Client& c) { return summarize(c.setPostPinned(kPost, false)); }, "DELETE",
         "/v1/feed/posts/" + kPost + "/pin", {}, std::nullopt, std::nullopt, Json(), Json()},
        {"recallMessage", [](Client& c) { return summarize(c.recallMessage(kChat, kMessage)); }, "DELETE",
         "/v1/chats/" + kChat + "/messages/" + kMessage, {}, std::nullopt, std::nullopt, ok, ok},
        // Calls and meetings
        {"activeCalls", [](Client& c) { return summarize(c.activeCalls()); }, "GET", "/v1/calls/active", {},
         std::nullopt, std::nullopt, ok, ok},
        {"callState", [](Client& c) { return summarize(c.callState(kCall)); }, "GET", call, {}, std::nullopt,
         std::nullopt, ok, ok},
        {"groupCall", [](Client& c) { return summarize(c.groupCall(kGroup)); }, "GET", "/v1/calls/group/" + kGroup, {},
         std::nullopt, std::nullopt, ok, ok},
        {"startCall", [](Client& c) { return summarize(c.startCall(kChat, "video", kCall)); }, "POST", "/v1/calls", {},
         Json{{"chatId", utf8(kChat)}, {"kind", "video"}, {"callId", utf8(kCall)}}, std::nullopt, ok, ok,
         {{"/v1/chats/" + kChat, chat("group")}}},
        {"callAction", [](Client& c) { return summarize(c.callAction(kCall, "decline")); }, "POST", call + "/action",
         {}, Json{{"action", "decline"}}, std::nullopt, ok, ok},
        {"callToken", [](Client& c) { return summarize(c.callToken(kCall)); }, "POST", call + "/token", {},
         std::nullopt, std::nullopt, ok, ok, {{call, Json{{"scope", "group"}}}}},
        {"callHeartbeat", [](Client& c) { return summarize(c.callHeartbeat(kCall)); }, "POST", call + "/heartbeat", {},
         std::nullopt, std::nullopt, ok, ok},
        {"callConnected", [](Client& c) { return summarize(c.callConnected(kCall)); }, "POST", call + "/connected", {},
         std::nullopt, std::nullopt, ok, ok},
        {"callConnectionState", [](Client& c) { return summarize(c.callConnectionState(kCall, false, "network")); },
         "POST", call + "/connection-state", {}, Json{{"connected", false}, {"reason", "network"}}, std::nullopt, ok,
         ok},
        {"groupMeetingAction",
         [](Client& c) {
             // As with the group profile, all five fields are filled and all five must arrive. The
             // ids in userIds have to keep their order, user before owner, since the body is
             // compared with a JSON array.
             return summarize(c.groupMeetingAction(kCall, {.action = "mute",
                                                           .targetUserId = kUser,
                                                           .userIds = std::vector<QString>{kUser, kOwner},
                                                           .enabled = true,
                                                           .qualityTierId = QStringLiteral("hd")}));
         },
         "POST", call + "/meeting-action", {},
         Json{{"action", "mute"}, {"targetUserId", utf8(kUser)}, {"userIds", {utf8(kUser), utf8(kOwner)}},
              {"enabled", true}, {"qualityTierId", "hd"}},
         std::nullopt, ok, ok},
        {"groupSpeakInvitation", [](Client& c) { return summarize(c.groupSpeakInvitation(kCall, "accept")); }, "POST",
         call + "/speak-invitation", {}, Json{{"decision", "accept"}}, std::nullopt, ok, ok},
        {"meetingParticipants", [](Client& c) { return summarize(c.meetingParticipants(kCall, "  ")); }, "GET",
         call + "/participants", QueryItems{{"limit", "60"}, {"offset", "0"}}, std::nullopt, std::nullopt, ok, ok},
        {"meetingEntitlements", [](Client& c) { return summarize(c.meetingEntitlements(kCall)); }, "GET",
         call + "/entitlements", {}, std::nullopt, std::nullopt, ok, ok},
        {"purchaseMeetingEntitlement",
         [](Client& c) { return summarize(c.purchaseMeetingEntitlement(kCall, 100, "meeting_1")); }, "POST",
         call + "/entitlements/purchase", {}, Json{{"size", 100}, {"idempotencyKey", "meeting_1"}}, std::nullopt, ok,
         ok},
        {"meetingQuota", [](Client& c) { return summarize(c.meetingQuota()); }, "GET", membership + "/meeting-quota", {},
         std::nullopt, std::nullopt, ok, ok},
        // Membership and enterprise plans
        {"membershipCurrent", [](Client& c) { return summarize(c.membershipCurrent()); }, "GET",
         membership + "/current", {}, std::nullopt, std::nullopt, ok, ok},
        {"membershipCatalog", [](Client& c) { return summarize(c.membershipCatalog()); }, "GET",
         membership + "/catalog", {}, std::nullopt, std::nullopt, ok, ok},
        {"membershipOrderPage", [](Client& c) { return summarize(c.membershipOrderPage(QStringLiteral("c5"))); },
         "GET", membership + "/orders", QueryItems{{"limit", "20"}, {"cursor", "c5"}}, std::nullopt, std::nullopt,
         page, page},
        {"membershipOrder", [](Client& c) { return summarize(c.membershipOrder(kOrder)); }, "GET",
         membership + "/orders/" + kOrder, {}, std::nullopt, std::nullopt, ok, ok, {}, false},
        {"createMembershipOrder",
         [](Client& c) { return summarize(c.createMembershipOrder("pro", "alipay", "membership_1", QStringLiteral("yearly"))); },
         "POST", membership + "/orders", {},
         Json{{"tierId", "pro"}, {"method", "alipay"}, {"idempotencyKey", "membership_1"}, {"periodCode", "yearly"}},
         std::nullopt, ok, ok, {}, false},
        {"cancelMembershipOrder", [](Client& c) { return summarize(c.cancelMembershipOrder(kOrder)); }, "POST",
         membership + "/orders/" + kOrder + "/cancel", {}, std::nullopt, std::nullopt, ok, ok, {}, false},
        {"membershipBadge", [](Client& c) { return summarize(c.membershipBadge(kUser)); }, "GET",
         membership + "/users/" + kUser, {}, std::nullopt, std::nullopt, ok, ok},
        {"myActiveCustomPlans", [](Client& c) { return summarize(c.myActiveCustomPlans()); }, "GET",
         membership + "/enterprise-plans/mine", {}, std::nullopt, std::nullopt, ok, ok},
        {"myEnterpriseInquiries", [](Client& c) { return summarize(c.myEnterpriseInquiries()); }, "GET",
         membership + "/enterprise-inquiries/mine", {}, std::nullopt, std::nullopt, ok, ok},
        {"submitEnterpriseInquiry",
         [](Client& c) { return summarize(c.submitEnterpriseInquiry("Acme", "11-50", {"sso", "audit"}, "call me")); },
         "POST", membership + "/enterprise-inquiries", {},
         Json{{"organizationName", "Acme"}, {"teamSize", "11-50"}, {"needs", {"sso", "audit"}}, {"notes", "call me"}},
         std::nullopt, ok, ok},
    };
    // Runs the whole table. Several rows pass untidy input on purpose: "  @Team_One " must go out
    // as team_one and "  tok " as tok. Blank text is not treated alike everywhere: groupMembers
    // sends three spaces as an empty q, while meetingParticipants leaves the search out and sends
    // only limit and offset. Keep these differences when the wrappers are changed.
    checkTable(rows);
}

// Calls only in groups and between friends: the reads before the guarded request.
TEST_F(GroupCallEndpointsTest, CallsNeedAGroupOrAFriend) {
    // Starting a call reads the chat first. A group chat needs no more; a direct chat also needs
    // its policy, and only isFriend = true lets the request to /v1/calls go out. Accepting a call
    // or asking for its token reads the call before that, to learn its scope and its chat.
    // Declining makes no such reads, as its row in the table shows.
    const QString chatPath = QStringLiteral("/v1/chats/") + kChat;
    const QString policyPath = chatPath + QStringLiteral("/direct-policy");
    const QString callPath = QStringLiteral("/v1/calls/") + kCall;
    // This refusal comes from the client itself: in the cases that expect it, the server answers
    // each read with 200, yet the caller gets an ApiException with status 403 and this text.
    const QString friendsOnly = QStringLiteral("互相关注成为好友后才能进行语音或视频通话");
    // One scripted answer. A case lists answers only for the paths it expects to be asked for, so
    // a refused case has none for the guarded request.
    struct Answer {
        QString path;
        int status;
        Json body;
    };
    const struct {
        const char* name;
        // The call is kept as a function and started inside the loop, because its answers must be
        // in place first.
        std::function<QCoro::Task<Json>(Client&)> call;
        std::vector<Answer> answers;
        // The length shows where a call stops. When the chat answers 404, the list ends after that
        // one read and the server's own message reaches the caller. A chatId of 5 is not text, so
        // the token request stops after reading the call, with a message of its own. A call
        // without a scope is treated like a direct one and still goes through the chat and policy
        // reads.
        std::vector<QString> paths;  // every request, in order
        // Cases that succeed leave this last member out, and aggregate initialization then makes
        // it nullopt. A value holds the expected status and message.
        std::optional<std::pair<int, QString>> failure;
    } cases[] = {
        {"start in a direct chat with a friend",
         [](Client& c) { return summarize(c.startCall(kChat, "audio", kCall)); },
         {{chatPath, 200, chat("direct")},
          {policyPath, 200, policy(true)},
          {"/v1/calls", 200, Json::object()}},
         {chatPath, policyPath, "/v1/calls"}},
        {"start with a stranger",
         [](Client& c) { return summarize(c.startCall(kChat, "audio", kCall)); },
         {{chatPath, 200, chat("direct")}, {policyPath, 200, policy(false)}},
         {chatPath, policyPath},
         std::pair(403, friendsOnly)},
        {"start in a chat of another kind",
         [](Client& c) { return summarize(c.startCall(kChat, "audio", kCall)); },
         {{chatPath, 200, chat("channel")}},
         {chatPath},
         std::pair(403, friendsOnly)},
        {"the chat cannot be read",
         [](Client& c) { return summarize(c.startCall(kChat, "audio", kCall)); },
         {{chatPath, 404, Json{{"message", "会话不存在"}}}},
         {chatPath},
         std::pair(404, QStringLiteral("会话不存在"))},
        {"accept a direct call with a friend",
         [](Client& c) { return summarize(c.callAction(kCall, "accept")); },
         {{callPath, 200, Json{{"scope", "direct"}, {"chatId", utf8(kChat)}}},
          {chatPath, 200, chat("direct")},
          {policyPath, 200, policy(true)},
          {callPath + "/action", 200, Json::object()}},
         {callPath, chatPath, policyPath, callPath + "/action"}},
        {"accept a group call",
         [](Client& c) { return summarize(c.callAction(kCall, "accept")); },
         {{callPath, 200, Json{{"scope", "group"}}}, {callPath + "/action", 200, Json::object()}},
         {callPath, callPath + "/action"}},
        {"token of a call that names no chat",
         [](Client& c) { return summarize(c.callToken(kCall)); },
         {{callPath, 200, Json{{"scope", "direct"}, {"chatId", 5}}}},
         {callPath},
         std::pair(403, QStringLiteral("无法确认当前通话权限"))},
        {"token of a call with a stranger",
         [](Client& c) { return summarize(c.callToken(kCall)); },
         {{callPath, 200, Json{{"chatId", utf8(kChat)}}},
          {chatPath, 200, chat("direct")},
          {policyPath, 200, policy(false)}},
         {callPath, chatPath, policyPath},
         std::pair(403, friendsOnly)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one server and reuse the same paths. Without this, the policy(true)
        // scripted for the friend could still be there when the stranger's case begins.
        server->clearFaults();
        // The log must start empty, or the three paths of the first case would stand in front of
        // the two that the second case expects.
        server->log().clear();
        for (const Answer& answer : c.answers) {
            script(answer.path, answer.status, answer.body);
        }
        // The answers have to be scripted before this line: a QCoro task starts running when the
        // coroutine is called, not when it is awaited.
        auto task = c.call(*api);
        if (c.failure) {
            // The task is moved because a QCoro task cannot be copied; it must not be used after
            // this. The failure has to be an ApiException, so a refused call looks to the caller
            // like an error answer with a status and a message.
            const auto failure = failureOf<ApiException>(std::move(task));
            EXPECT_EQ(failure.statusCode(), c.failure->first);
            EXPECT_EQ(failure.message(), c.failure->second);
        } else {
            EXPECT_NO_THROW(run(std::move(task)));
        }
        std::vector<QString> paths;
        for (const auto& record : server->log().all()) {
            paths.push_back(record.path);
        }
        // The whole list is compared, so a missing, additional or reordered request fails the
        // case. For a stranger this proves that the call was never started: only the chat and
        // policy paths may be there. HTTP methods are not compared here.
        EXPECT_EQ(paths, c.paths);
    }
}

TEST_F(GroupCallEndpointsTest, ListAnswersWithRulesOfTheirOwn) {
    // Expansion options need a list under "items". With the field missing or holding an object,
    // the client reports status 502 although the server said 200. A stray row is treated more
    // gently: the table has an object followed by 7, and only the object is kept.
    for (const Json& answer : {Json::object(), Json{{"items", Json::object()}}}) {
        script(QStringLiteral(".*"), 200, answer);
        const auto failure = failureOf<ApiException>(api->groupExpansionOptions(kGroup));
        EXPECT_EQ(failure.statusCode(), 502);
        EXPECT_EQ(failure.message(), QStringLiteral("群扩容档位响应无效"));
    }
    // Pins are stricter than expansion options: one row that is no object, such as the 3 after an
    // empty object, refuses the whole answer. The error is also of another type, TypeException and
    // not ApiException, so a handler for one does not catch the other.
    for (const Json& answer :
         {Json::object(), Json{{"items", "none"}}, Json{{"items", {Json::object(), 3}}}}) {
        SCOPED_TRACE(answer.dump());
        script(QStringLiteral(".*"), 200, answer);
        EXPECT_THROW(run(api->chatPinnedMessages(kChat)), TypeException);
    }
    // A record that breaks its rules is refused with its own message.
    script(QStringLiteral(".*"), 200, member(kUser, "owner", true));
    // A plain try block is used because the text of the exception matters as well as its type. The
    // arguments are valid, so the refusal comes from reading the answer, whose member is both
    // owner and muted.
    try {
        run(api->setGroupMuted(kGroup, kUser, true));
        // Reached only when nothing was thrown. An exception of another type passes the handler
        // below, and GoogleTest reports it as a failure.
        ADD_FAILURE() << "accepted a muted owner";
    } catch (const FormatException& failure) {
        // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(failure.what(), "Invalid group member");
    }
}

TEST_F(GroupCallEndpointsTest, ArgumentsRefusedBeforeAnyRequest) {
    // Each entry has one bad argument and is otherwise valid, so the refusal can be traced to that
    // argument. The bad ids cover those that would go into the path, those that would go into the
    // body, and the call id of startCall, which must be refused even before the chat is read. The
    // handle "  @ " is refused because nothing is left of it after trimming and dropping the @.
    const std::vector<std::function<QCoro::Task<Json>(Client&)>> refused = {
        [](Client& c) { return summarize(c.previewGroup("g")); },
        [](Client& c) { return summarize(c.setGroupRole(kGroup, "u", "admin")); },
        [](Client& c) { return summarize(c.transferGroupOwnership(kGroup, "bob")); },
        [](Client& c) { return summarize(c.createGroupInvite(kGroup, QStringLiteral("bob"), 60, false)); },
        [](Client& c) { return summarize(c.groupByHandle("  @ ")); },
        [](Client& c) { return summarize(c.setChatPinnedMessage(kChat, "m", true)); },
        [](Client& c) { return summarize(c.startCall(kChat, "audio", "call-1")); },
        [](Client& c) { return summarize(c.callAction("1", "accept")); },
        [](Client& c) {
            // The wrong id is inside the list, so the elements of userIds have to be checked one
            // by one and not just the single targetUserId, which is left unset here.
            return summarize(
                c.groupMeetingAction(kCall, {.action = "mute", .userIds = std::vector<QString>{"u"}}));
        },
        [](Client& c) { return summarize(c.membershipBadge("me")); },
    };
    for (std::size_t i = 0; i < refused.size(); ++i) {
        // The entries have no names, so the trace gives their index, counted from 0: a failure at
        // 4 is the groupByHandle entry. Adding an entry in the middle shifts the later numbers.
        SCOPED_TRACE(i);
        // Bad arguments give std::invalid_argument and not ApiException, which keeps a caller's
        // mistake apart from a refused or failed request.
        expectRefusedLocally<std::invalid_argument>(refused[i]);
    }
}

TEST_F(GroupCallEndpointsTest, GroupHandlesTravelAsOnePathSegment) {
    script(QStringLiteral(".*"), 200, Json::object());
    // The handle is trimmed, loses its @ and is lowercased to "team/a b". Unlike _handle,
    // groupByHandle lets the slash and the space through, so the path has to be built with both
    // escaped. A raw slash would split the handle into two segments and ask for another route.
    run(api->groupByHandle(" @Team/A b "));
    // Looks at the target and not at the path used in the call test, because the escapes
    // themselves are under test: the slash must appear as %2F and the space as %20.
    EXPECT_EQ(server->log().all().back().target, QStringLiteral("/v1/groups/by-handle/team%2Fa%20b"));
}

}  // namespace
}  // namespace corvena::apitest
