/*
 * Sends the requests for calls and group meetings and holds back those that need a friendship
 * until it is confirmed. Most methods build a path from the call id and return the server's JSON
 * untouched. Starting a call, accepting one and fetching a token first await a check that reads
 * the chat, and for a direct chat its policy; a check that fails throws, so the guarded request is
 * never made. Nothing is remembered between calls, so each check asks the server again.
 */
#include "core/api/endpoints/call_endpoints.h"

#include "core/api/api_exceptions.h"
#include "core/api/endpoints/endpoint_wire.h"
#include "core/model/social_models.h"

namespace corvena::api {

namespace {

using wire::kGet;
using wire::kPost;
using wire::text;

// Thrown both for a direct chat without friendship and for a chat whose kind is missing or
// unknown. The second text is used only when a call that is not a group call names no chat.
const QString kFriendsOnly = QStringLiteral("互相关注成为好友后才能进行语音或视频通话");
const QString kUnknownPermission = QStringLiteral("无法确认当前通话权限");

// The rest is appended as it stands and must bring its own leading slash. Left out, the path names
// the call itself.
QString callPath(const QString& callId, const QString& rest = {}) {
    return QStringLiteral("/v1/calls/") + _id(callId) + rest;
}

// Reads a member without throwing on an unexpected answer: a missing member, one of another type
// such as the number 5, or an answer that is not an object all give none. The checks below rely on
// this to treat odd answers as a refusal.
std::optional<QString> textMember(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

}  // namespace

QCoro::Task<Json> CallEndpoints::activeCalls() {
    auto request = _request(kGet, QStringLiteral("/v1/calls/active"));
    co_return co_await std::move(request);
}

QCoro::Task<Json> CallEndpoints::callState(QString callId) {
    auto request = _request(kGet, callPath(callId));
    co_return co_await std::move(request);
}

QCoro::Task<Json> CallEndpoints::groupCall(QString groupId) {
    // This route takes a group id, not a call id, so it does not go through callPath.
    auto request = _request(kGet, QStringLiteral("/v1/calls/group/") + _id(groupId));
    co_return co_await std::move(request);
}

QCoro::Task<Json> CallEndpoints::startCall(QString chatId, QString kind, QString callId) {
    // Built before the check so that a bad chat or call id fails before even the friendship reads
    // are sent.
    Json payload = {{"chatId", text(_id(chatId))}, {"kind", text(kind)}, {"callId", text(_id(callId))}};
    auto checking = _requireCallFriendship(chatId);
    co_await std::move(checking);
    auto request = _request(kPost, QStringLiteral("/v1/calls"), {.body = std::move(payload)});
    co_return co_await std::move(request);
}

QCoro::Task<Json> CallEndpoints::callAction(QString callId, QString action) {
    const QString path = callPath(callId, QStringLiteral("/action"));
    // Only the exact lower-case text "accept" is guarded; other actions are posted at once, with
    // no extra reads. Accepting a direct call costs four requests: call state, chat, policy and
    // the action. For a call whose scope is "group" it is two, as the check ends after the call
    // state.
    if (action == u"accept") {
        auto checking = _requireExistingCallFriendship(callId);
        co_await std::move(checking);
    }
    auto request = _request(kPost, path, {.body = Json{{"action", text(action)}}});
    co_return co_await std::move(request);
}

QCoro::Task<Json> CallEndpoints::callToken(QString callId) {
    const QString path = callPath(callId, QStringLiteral("/token"));
    // The check must finish before the token is requested, since the answer to that request is
    // what the caller wants guarded. It runs anew for each token, also when the call was accepted
    // through callAction before.
    auto checking = _requireExistingCallFriendship(callId);
    co_await std::move(checking);
    auto request = _request(kPost, path);
    co_return co_await std::move(request);
}

QCoro::Task<Json> CallEndpoints::callHeartbeat(QString callId) {
    auto request = _request(kPost, callPath(callId, QStringLiteral("/heartbeat")));
    co_return co_await std::move(request);
}

QCoro::Task<Json> CallEndpoints::callConnected(QString callId) {
    auto request = _request(kPost, callPath(callId, QStringLiteral("/connected")));
    co_return co_await std::move(request);
}

QCoro::Task<Json> CallEndpoints::callConnectionState(QString callId, bool connected, QString reason) {
    const QString path = callPath(callId, QStringLiteral("/connection-state"));
    auto request = _request(kPost, path, {.body = Json{{"connected", connected}, {"reason", text(reason)}}});
    co_return co_await std::move(request);
}

QCoro::Task<Json> CallEndpoints::groupMeetingAction(QString callId, GroupMeetingAction action) {
    const QString path = callPath(callId, QStringLiteral("/meeting-action"));
    Json payload = {{"action", text(action.action)}};
    // Tests whether each optional is set, not its value, so enabled = false is sent as false while
    // an unset one is absent from the body.
    if (action.targetUserId) {
        payload["targetUserId"] = text(_id(*action.targetUserId));
    }
    if (action.userIds) {
        payload["userIds"] = wire::idList(*action.userIds);
    }
    if (action.enabled) {
        payload["enabled"] = *action.enabled;
    }
    if (action.qualityTierId) {
        payload["qualityTierId"] = text(*action.qualityTierId);
    }
    auto request = _request(kPost, path, {.body = std::move(payload)});
    co_return co_await std::move(request);
}

QCoro::Task<Json> CallEndpoints::groupSpeakInvitation(QString callId, QString decision) {
    const QString path = callPath(callId, QStringLiteral("/speak-invitation"));
    auto request = _request(kPost, path, {.body = Json{{"decision", text(decision)}}});
    co_return co_await std::move(request);
}

QCoro::Task<Json> CallEndpoints::meetingParticipants(QString callId, QString query) {
    const QString path = callPath(callId, QStringLiteral("/participants"));
    QueryItems parameters;
    const QString trimmed = query.trimmed();
    // A search of spaces only counts as no search and sends no q. The text " an " gives q=an,
    // limit=60 and offset=0. The offset is fixed, so later participants are reached only by
    // narrowing the search.
    if (!trimmed.isEmpty()) {
        parameters.append({QStringLiteral("q"), trimmed});
    }
    parameters.append({QStringLiteral("limit"), QStringLiteral("60")});
    parameters.append({QStringLiteral("offset"), QStringLiteral("0")});
    auto request = _request(kGet, path, {.query = std::move(parameters)});
    co_return co_await std::move(request);
}

QCoro::Task<Json> CallEndpoints::meetingEntitlements(QString callId) {
    auto request = _request(kGet, callPath(callId, QStringLiteral("/entitlements")));
    co_return co_await std::move(request);
}

QCoro::Task<Json> CallEndpoints::purchaseMeetingEntitlement(QString callId, qint64 size,
                                                            QString idempotencyKey) {
    const QString path = callPath(callId, QStringLiteral("/entitlements/purchase"));
    Json payload = {{"size", size}, {"idempotencyKey", text(idempotencyKey)}};
    auto request = _request(kPost, path, {.body = std::move(payload)});
    co_return co_await std::move(request);
}

QCoro::Task<Json> CallEndpoints::meetingQuota() {
    auto request = _request(kGet, QStringLiteral("/v1/membership/meeting-quota"));
    co_return co_await std::move(request);
}

// --- Friendship checks --------------------------------------------------------------

QCoro::Task<> CallEndpoints::_requireCallFriendship(QString chatId) {
    // Success is simply returning; a refusal is the exception. Callers must therefore await this
    // task before they send the guarded request.
    const QString chatPath = QStringLiteral("/v1/chats/") + _id(chatId);
    auto reading = _request(kGet, chatPath);
    const Json chat = co_await std::move(reading);
    const std::optional<QString> kind = textMember(chat, "kind");
    if (kind == u"group") {
        co_return;
    }
    // An empty optional differs from any text, so a chat without a readable kind is refused here
    // too. Only "direct" goes on to the policy request, and a group has already returned after one
    // read.
    if (kind != u"direct") {
        throw ApiException(403, kFriendsOnly);
    }
    auto policyReading = _request(kGet, chatPath + QStringLiteral("/direct-policy"));
    const model::DirectMessagePolicy policy =
        model::DirectMessagePolicy::fromJson(co_await std::move(policyReading));
    if (!policy.isFriend()) {
        throw ApiException(403, kFriendsOnly);
    }
}

QCoro::Task<> CallEndpoints::_requireExistingCallFriendship(QString callId) {
    // Calls are known here by call id only, so the call state is read first to find the chat.
    auto reading = callState(callId);
    const Json call = co_await std::move(reading);
    if (textMember(call, "scope") == u"group") {
        co_return;
    }
    // A missing scope is not taken as a group: the chat id must then be present, and the chat's
    // own kind decides.
    const std::optional<QString> chatId = textMember(call, "chatId");
    if (!chatId) {
        throw ApiException(403, kUnknownPermission);
    }
    auto checking = _requireCallFriendship(*chatId);
    co_await std::move(checking);
}

}  // namespace corvena::api
