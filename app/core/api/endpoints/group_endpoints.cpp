/*
 * Maps group management to routes under "/v1/groups" and "/v1/group-discovery", covering members,
 * invitations, join requests, the public directory and capacity. The path helpers check ids with
 * _id before a request is made, and the HTTP method often carries the meaning, as with PUT to mute
 * and DELETE to unmute on one route. Answers come back as raw JSON, as pages through _page, or as
 * model records through their fromJson. The methods are coroutines with by-value parameters, so a
 * failed check surfaces when the task is awaited. Nothing is cached between calls, so the caller
 * must apply the returned state itself.
 */
#include "core/api/endpoints/group_endpoints.h"

#include "core/api/api_exceptions.h"
#include "core/api/endpoints/endpoint_wire.h"

namespace corvena::api {

namespace {

using wire::kDelete;
using wire::kGet;
using wire::kPost;
using wire::kPut;
using wire::text;

// The page size for members, invites and join requests; the group list asks for 100 instead.
constexpr int kShortPage = 30;

// `rest` is appended as it is, so it must begin with "/" and any id in it must already be checked.
// Without `rest` the path names the group itself.
QString groupPath(const QString& groupId, const QString& rest = {}) {
    return QStringLiteral("/v1/groups/") + _id(groupId) + rest;
}

// Gives "/v1/groups/<group>/members/<user>/role" for the rest "/role". Both ids are checked, the
// user id first, since it is part of the argument passed to groupPath.
QString memberPath(const QString& groupId, const QString& userId, const QString& rest) {
    return groupPath(groupId, QStringLiteral("/members/") + _id(userId) + rest);
}

// Names one request for both sides: reviewGroupJoinRequest sends PUT to it and
// cancelGroupJoinRequest sends DELETE.
QString joinRequestPath(const QString& groupId, const QString& requestId) {
    return groupPath(groupId, QStringLiteral("/join-requests/") + _id(requestId));
}

}  // namespace

// --- Groups and members ---------------------------------------------------------

QCoro::Task<ApiPage<Json>> GroupEndpoints::groups(std::optional<QString> cursor) {
    QueryItems query = _pageQuery(100, cursor);
    // Added on every page, not just the first, so that following a cursor stays within the same
    // scope.
    query.append({QStringLiteral("scope"), QStringLiteral("member")});
    auto request = _request(kGet, QStringLiteral("/v1/groups"), {.query = std::move(query)});
    co_return _page(co_await std::move(request));
}

QCoro::Task<Json> GroupEndpoints::previewGroup(QString groupId) {
    auto request = _request(kGet, groupPath(groupId, QStringLiteral("/preview")));
    co_return co_await std::move(request);
}

QCoro::Task<Json> GroupEndpoints::groupByHandle(QString handle) {
    // Trimming comes first so that an "@" after leading spaces is still found. " @Foo " becomes
    // "foo". Only one "@" is removed: "@@foo" leaves "@foo", which is then encoded as "%40foo". A
    // lone "@" leaves an empty text, which pathSegment refuses.
    QString normalized = handle.trimmed();
    if (normalized.startsWith(u'@')) {
        normalized.remove(0, 1);
    }
    const QString path =
        QStringLiteral("/v1/groups/by-handle/") + wire::pathSegment(normalized.toLower(), "handle");
    auto request = _request(kGet, path);
    co_return co_await std::move(request);
}

QCoro::Task<model::GroupAccess> GroupEndpoints::groupAccess(QString groupId) {
    auto request = _request(kGet, groupPath(groupId, QStringLiteral("/access")));
    co_return model::GroupAccess::fromJson(co_await std::move(request));
}

QCoro::Task<Json> GroupEndpoints::groupPresence(QString groupId) {
    auto request = _request(kGet, groupPath(groupId, QStringLiteral("/presence")));
    co_return co_await std::move(request);
}

QCoro::Task<Json> GroupEndpoints::createGroup(QString name, std::optional<QString> description,
                                              QString visibility, QString idempotencyKey) {
    // An absent description is sent as an explicit null here, whereas updateGroupProfile leaves
    // the member out. Name and visibility go out untrimmed.
    Json payload = {{"name", text(name)},
                    {"description", wire::textOrNull(description)},
                    {"visibility", text(visibility)}};
    auto request = _request(kPost, QStringLiteral("/v1/groups"),
                            {.body = std::move(payload), .idempotencyKey = std::move(idempotencyKey)});
    co_return co_await std::move(request);
}

QCoro::Task<Json> GroupEndpoints::updateGroupProfile(QString groupId, GroupProfileUpdate update) {
    // The name is the one member sent in every update, so a caller that changes something else
    // must still supply it.
    const QString path = groupPath(groupId, QStringLiteral("/profile"));
    // An absent description is left as the server holds it.
    Json payload = {{"name", text(update.name)}};
    // This tests presence, not content: a description that is set but empty is sent as "", which
    // is not the same as leaving it out.
    if (update.description) {
        payload["description"] = text(*update.description);
    }
    if (update.imageId) {
        payload["imageId"] = text(*update.imageId);
    }
    if (update.visibility) {
        payload["visibility"] = text(*update.visibility);
    }
    // The optional is tested for being set, not for its value, so false is sent as false and can
    // switch a restriction off. The same holds for the other two boolean settings below.
    if (update.restrictMemberProfiles) {
        payload["restrictMemberProfiles"] = *update.restrictMemberProfiles;
    }
    if (update.restrictMemberDirectMessages) {
        payload["restrictMemberDirectMessages"] = *update.restrictMemberDirectMessages;
    }
    if (update.handle) {
        payload["handle"] = text(*update.handle);
    }
    if (update.joinRequiresApproval) {
        payload["joinRequiresApproval"] = *update.joinRequiresApproval;
    }
    auto request = _request(kPut, path, {.body = std::move(payload)});
    co_return co_await std::move(request);
}

QCoro::Task<Json> GroupEndpoints::joinGroup(QString groupId) {
    auto request = _request(kPost, groupPath(groupId, QStringLiteral("/join")));
    co_return co_await std::move(request);
}

QCoro::Task<> GroupEndpoints::leaveReportedGroup(QString groupId) {
    // The path names no user: it addresses the membership of whoever makes the request. The answer
    // is awaited and dropped.
    auto request = _request(kDelete, groupPath(groupId, QStringLiteral("/membership")));
    co_await std::move(request);
}

QCoro::Task<> GroupEndpoints::dissolveGroup(QString groupId) {
    // This DELETE goes to the bare group path. Leaving the group and clearing its messages use the
    // same method and differ by the path suffix, so losing a suffix there would address the whole
    // group.
    auto request = _request(kDelete, groupPath(groupId));
    co_await std::move(request);
}

QCoro::Task<Json> GroupEndpoints::clearGroupMessages(QString groupId) {
    auto request = _request(kDelete, groupPath(groupId, QStringLiteral("/messages")));
    co_return co_await std::move(request);
}

QCoro::Task<ApiPage<Json>> GroupEndpoints::groupMembers(QString groupId, bool banned, QString query,
                                                        std::optional<QString> cursor) {
    const QString path = groupPath(groupId, QStringLiteral("/members"));
    // "kind" and "q" are part of every request, and a blank query goes out as an empty "q". When
    // following a cursor, the caller passes the same `banned` and `query` again, since nothing
    // here remembers them.
    QueryItems parameters = _pageQuery(kShortPage, cursor);
    parameters.append({QStringLiteral("kind"), banned ? QStringLiteral("banned") : QStringLiteral("active")});
    parameters.append({QStringLiteral("q"), query.trimmed()});
    auto request = _request(kGet, path, {.query = std::move(parameters)});
    co_return _page(co_await std::move(request));
}

QCoro::Task<model::GroupMember> GroupEndpoints::setGroupRole(QString groupId, QString userId, QString role) {
    const QString path = memberPath(groupId, userId, QStringLiteral("/role"));
    // The role text is not checked against a list here. The answer is read as the changed member,
    // which gives the caller the new state without another request.
    auto request = _request(kPut, path, {.body = Json{{"role", text(role)}}});
    co_return model::GroupMember::fromJson(co_await std::move(request));
}

QCoro::Task<model::GroupMember> GroupEndpoints::setGroupMuted(QString groupId, QString userId, bool muted) {
    // The method is the whole message: PUT sets the mute, DELETE lifts it, and neither has a body.
    // Both answers are read as a group member. setGroupBanned follows the same pattern on "/ban".
    auto request = _request(muted ? kPut : kDelete, memberPath(groupId, userId, QStringLiteral("/mute")));
    co_return model::GroupMember::fromJson(co_await std::move(request));
}

QCoro::Task<model::GroupMember> GroupEndpoints::setGroupBanned(QString groupId, QString userId, bool banned) {
    auto request = _request(banned ? kPut : kDelete, memberPath(groupId, userId, QStringLiteral("/ban")));
    co_return model::GroupMember::fromJson(co_await std::move(request));
}

QCoro::Task<Json> GroupEndpoints::setGroupMemberPermissions(QString groupId,
                                                            model::GroupMemberPermissions permissions,
                                                            qint64 slowModeSeconds) {
    const QString path = groupPath(groupId, QStringLiteral("/member-permissions"));
    // Permissions and slow mode travel together and neither can be left out, so a caller that
    // changes one must pass the current value of the other or it will be overwritten.
    Json payload = {{"permissions", permissions.toJson()}, {"slowModeSeconds", slowModeSeconds}};
    auto request = _request(kPut, path, {.body = std::move(payload)});
    co_return co_await std::move(request);
}

QCoro::Task<model::GroupOwnershipTransfer> GroupEndpoints::transferGroupOwnership(QString groupId,
                                                                                  QString userId) {
    const QString path = groupPath(groupId, QStringLiteral("/owner"));
    // The new owner's id goes into the body but still has to pass the UUID check. The path is
    // built first, so a bad group id is reported before a bad user id.
    auto request = _request(kPut, path, {.body = Json{{"userId", text(_id(userId))}}});
    co_return model::GroupOwnershipTransfer::fromJson(co_await std::move(request));
}

// --- Invitations and join requests -----------------------------------------------

QCoro::Task<ApiPage<Json>> GroupEndpoints::groupInvites(QString groupId, std::optional<QString> cursor) {
    const QString path = groupPath(groupId, QStringLiteral("/invites"));
    auto request = _request(kGet, path, {.query = _pageQuery(kShortPage, cursor)});
    co_return _page(co_await std::move(request));
}

QCoro::Task<model::CreatedGroupInvite> GroupEndpoints::createGroupInvite(QString groupId,
                                                                         std::optional<QString> inviteeId,
                                                                         qint64 expiresInSeconds,
                                                                         bool requiresApproval) {
    const QString path = groupPath(groupId, QStringLiteral("/invites"));
    Json payload = Json::object();
    // Without an invitee the member is left out, not sent as null. With one, the id must be a
    // UUID. The lifetime and the approval flag are sent in both cases.
    if (inviteeId) {
        payload["inviteeId"] = text(_id(*inviteeId));
    }
    payload["expiresInSeconds"] = expiresInSeconds;
    payload["requiresApproval"] = requiresApproval;
    auto request = _request(kPost, path, {.body = std::move(payload)});
    co_return model::CreatedGroupInvite::fromJson(co_await std::move(request));
}

QCoro::Task<model::GroupInvite> GroupEndpoints::revokeGroupInvite(QString groupId, QString inviteId) {
    // The answer to this DELETE is read as the invite, so the caller gets its state after the
    // call.
    auto request = _request(kDelete, groupPath(groupId, QStringLiteral("/invites/") + _id(inviteId)));
    co_return model::GroupInvite::fromJson(co_await std::move(request));
}

QCoro::Task<model::GroupInvitePreview> GroupEndpoints::previewGroupInvite(QString token) {
    // The token travels in the body and not in the path, so it needs no segment encoding.
    // Surrounding spaces, as left by pasting, are trimmed; acceptGroupInvite trims the same way,
    // so both calls send the same token for the same input.
    auto request = _request(kPost, QStringLiteral("/v1/groups/invites/preview"),
                            {.body = Json{{"token", text(token.trimmed())}}});
    co_return model::GroupInvitePreview::fromJson(co_await std::move(request));
}

QCoro::Task<Json> GroupEndpoints::acceptGroupInvite(QString token) {
    auto request = _request(kPost, QStringLiteral("/v1/groups/invites/accept"),
                            {.body = Json{{"token", text(token.trimmed())}}});
    co_return co_await std::move(request);
}

QCoro::Task<ApiPage<Json>> GroupEndpoints::groupJoinRequests(QString groupId, std::optional<QString> cursor) {
    const QString path = groupPath(groupId, QStringLiteral("/join-requests"));
    auto request = _request(kGet, path, {.query = _pageQuery(kShortPage, cursor)});
    co_return _page(co_await std::move(request));
}

QCoro::Task<ApiPage<Json>> GroupEndpoints::myGroupJoinRequests(std::optional<QString> cursor) {
    // This list spans groups, so the path holds no group id: "join-requests" stands where
    // groupPath would put one.
    auto request = _request(kGet, QStringLiteral("/v1/groups/join-requests/mine"),
                            {.query = _pageQuery(kShortPage, cursor)});
    co_return _page(co_await std::move(request));
}

QCoro::Task<model::GroupJoinRequest> GroupEndpoints::createGroupJoinRequest(QString groupId,
                                                                            std::optional<QString> token) {
    const QString path = groupPath(groupId, QStringLiteral("/join-requests"));
    // An explicit object keeps the body at {} when there is no token; a default Json would be
    // null.
    Json payload = Json::object();
    // A token of only spaces counts as absent. " abc " is sent as {"token": "abc"}.
    if (token && !token->trimmed().isEmpty()) {
        payload["token"] = text(token->trimmed());
    }
    auto request = _request(kPost, path, {.body = std::move(payload)});
    co_return model::GroupJoinRequest::fromJson(co_await std::move(request));
}

QCoro::Task<model::GroupJoinRequest> GroupEndpoints::reviewGroupJoinRequest(QString groupId,
                                                                            QString requestId, bool accept) {
    const QString path = joinRequestPath(groupId, requestId);
    // The flag becomes one of two words: true gives {"decision": "accepted"}, false gives
    // {"decision": "declined"}.
    Json payload = {{"decision", accept ? "accepted" : "declined"}};
    auto request = _request(kPut, path, {.body = std::move(payload)});
    co_return model::GroupJoinRequest::fromJson(co_await std::move(request));
}

QCoro::Task<model::GroupJoinRequest> GroupEndpoints::cancelGroupJoinRequest(QString groupId,
                                                                            QString requestId) {
    auto request = _request(kDelete, joinRequestPath(groupId, requestId));
    co_return model::GroupJoinRequest::fromJson(co_await std::move(request));
}

// --- Public directory and capacity ---------------------------------------------------

QCoro::Task<Json> GroupEndpoints::groupDiscovery(QString query, std::optional<QString> cursor) {
    // The query goes out exactly as given, unlike the member search, which trims it. No page size
    // is sent, and the answer is returned raw, so the caller has to read the next cursor from it.
    QueryItems parameters{{QStringLiteral("q"), query}};
    if (cursor) {
        parameters.append({QStringLiteral("cursor"), *cursor});
    }
    auto request =
        _request(kGet, QStringLiteral("/v1/group-discovery/public"), {.query = std::move(parameters)});
    co_return co_await std::move(request);
}

QCoro::Task<Json> GroupEndpoints::groupListing(QString groupId, std::optional<bool> enabled) {
    const QString path = QStringLiteral("/v1/group-discovery/") + _id(groupId);
    RequestOptions options;
    // Set or unset decides between writing and reading. Unset sends a GET without a body; true or
    // false sends a PUT with that value, so false turns the listing off and is not taken for a
    // read.
    if (enabled) {
        options.body = Json{{"enabled", *enabled}};
    }
    auto request = _request(enabled ? kPut : kGet, path, std::move(options));
    co_return co_await std::move(request);
}

QCoro::Task<std::vector<Json>> GroupEndpoints::groupExpansionOptions(QString groupId) {
    auto request = _request(kGet, groupPath(groupId, QStringLiteral("/expansion-options")));
    const Json answer = co_await std::move(request);
    const auto items = answer.find("items");
    // This check must come before objectList, which would turn a missing or malformed list into an
    // empty one. Here an answer without a list raises ApiException 502, while an empty list is a
    // valid result meaning no options.
    if (items == answer.end() || !items->is_array()) {
        throw ApiException(502, QStringLiteral("群扩容档位响应无效"));
    }
    // By now the member is known to be a list, so the MissingList choice has no effect; entries
    // that are not objects are skipped.
    co_return wire::objectList(answer, "items", wire::MissingList::empty);
}

QCoro::Task<Json> GroupEndpoints::expandGroup(QString groupId, qint64 size, QString idempotencyKey) {
    const QString path = groupPath(groupId, QStringLiteral("/expand"));
    // `size` is sent as a JSON number without a range check. The key comes from the caller, so a
    // repeat of the same expansion can carry the same key.
    auto request =
        _request(kPost, path, {.body = Json{{"size", size}}, .idempotencyKey = std::move(idempotencyKey)});
    co_return co_await std::move(request);
}

}  // namespace corvena::api
