/*
 * Runs one-to-one calls from their start to the record left in the chat, and gives plain answers
 * for the rest. Requests first meet the routes of a shared CallDesk, which start calls, apply
 * actions, issue media credentials and note who is present; changes are published to both members.
 * A call or chat that the desk does not handle is passed on to plain routes that echo the request
 * or return fixed JSON. The desk's routes therefore have to be registered before the plain ones.
 * The media session route stands apart and checks a channel token, not a sign-in.
 */
#include "media_rooms.h"
#include "routes/chat_events.h"
#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "server_state_calls.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

const QString kCall = QStringLiteral("/v1/calls/") + kIdCapture;

using CallHandler =
    std::function<ServerResponse(const ServerRequest&, const QStringList&, const ServerSession&)>;

// A route of the stateful desk; it answers 401 without a session.
void addDeskRoute(TestServer& server, const QByteArray& method, const QString& path, CallHandler handler) {
    // The handler is moved into the lambda and the server is held by reference, so the server must
    // outlive the route.
    server.router().add(
        method, path,
        [&server, handler = std::move(handler)](const ServerRequest& request, const QStringList& captures) {
            const auto session = server.authenticate(request);
            if (!session) {
                return ServerResponse::error(401, QStringLiteral("登录已过期"),
                                             QStringLiteral("UNAUTHORIZED"));
            }
            return handler(request, captures, *session);
        });
}

// "call.changed" to both members, each with the call as they see it.
void publishCall(TestServer& server, const CallDesk& desk, const ServerCall& call) {
    // The payload is built per recipient by the callback, because toJson takes the viewer's id and
    // the two members may see the call differently. The callback captures by reference.
    server.realtime().publish({call.callerId, call.calleeId}, QStringLiteral("call.changed"),
                              [&](const QString& userId) {
                                  return Json{{"callId", call.id.toStdString()},
                                              {"call", desk.toJson(call, userId, server.state())}};
                              });
}

// The record of an ended call, placed by its caller, in the chat.
void recordCall(TestServer& server, const ServerCall& call) {
    ServerChat* chat = server.state().chat(call.chatId);
    // A call whose chat the state no longer holds leaves no record; the call itself has ended all
    // the same.
    if (chat == nullptr) {
        return;
    }
    // The message has no text of its own; the call record attached below is its content. The
    // caller is its author, whoever ended the call.
    ServerMessage& message = server.state().addMessage(call.chatId, call.callerId, QString());
    ServerCallRecord record;
    record.callId = call.id;
    record.kind = call.kind;
    record.outcome = CallDesk::outcomeOf(call);
    // A duration exists only for a call that was both accepted and ended. One accepted at 10:00:05
    // and ended at 10:01:35 gets 90 seconds, while an unanswered call keeps the record's initial
    // value.
    if (call.acceptedAt && call.endedAt) {
        record.durationSeconds = call.acceptedAt->secsTo(*call.endedAt);
    }
    // The record must be attached before publishing, because the event carries the message as it
    // is at that moment.
    message.call = record;
    publishMessage(server, *chat, QStringLiteral("message.created"), toJson(message, chat->id));
}

// Registers the routes answered from the desk's state. Each handler keeps its own shared_ptr, so
// the desk lives as long as one of these routes does and they work on the same calls.
void addDeskRoutes(TestServer& server, const std::shared_ptr<CallDesk>& desk) {
    addDeskRoute(server, "GET", QStringLiteral("/v1/calls/active"),
                 [&server, desk](const ServerRequest&, const QStringList&, const ServerSession& session) {
                     // An explicit array, so that a user without active calls gets an empty list
                     // and not null.
                     Json items = Json::array();
                     for (const ServerCall* call : desk->activeCallsOf(session.userId)) {
                         items.push_back(desk->toJson(*call, session.userId, server.state()));
                     }
                     return ServerResponse::json(200, Json{{"items", items}});
                 });
    addDeskRoute(
        server, "POST", QStringLiteral("/v1/calls"),
        [&server, desk](const ServerRequest& request, const QStringList&, const ServerSession& session) {
            const QString chatId = QString::fromStdString(bodyText(request, "chatId"));
            // The client chooses the call's id. It is lower-cased before the lookup and the start,
            // so a repeated request in another spelling still meets the same call.
            const QString callId = QString::fromStdString(bodyText(request, "callId")).toLower();
            ServerChat* chat = server.state().chat(chatId);
            // The desk handles direct chats. For an unknown chat or one of another kind, the plain
            // route further down echoes a ringing call.
            if (chat == nullptr || chat->kind != u"direct") {
                return Router::passOn();
            }
            // The caller must belong to the chat, and the chat must have exactly two members. The
            // choice of the peer below relies on both.
            if (!chat->hasMember(session.userId) || chat->memberIds.size() != 2) {
                return ServerResponse::error(403, QStringLiteral("无法在此会话中发起通话"));
            }
            // A repeated start is recognised before the busy checks. In the other order, a client
            // retrying after a lost answer would be refused because of the very call it had
            // started.
            if (ServerCall* existing = desk->find(callId)) {
                // An id in use by other people's call is a conflict, and the answer gives away
                // nothing about that call.
                if (!existing->involves(session.userId)) {
                    return ServerResponse::error(409, QStringLiteral("通话编号已被使用"));
                }
                return ServerResponse::json(200, desk->toJson(*existing, session.userId, server.state()));
            }
            // With two members, the one who is not the caller is the peer: for members a and b and
            // the caller b, the first comparison fails and a is chosen.
            const QString peerId =
                chat->memberIds[0] == session.userId ? chat->memberIds[1] : chat->memberIds[0];
            // Neither side may have another active call. The caller is tested first, so when both
            // are busy the message is about the caller's own call.
            if (desk->activeOf(session.userId) != nullptr) {
                return ServerResponse::error(409, QStringLiteral("请先结束当前通话"));
            }
            if (desk->activeOf(peerId) != nullptr) {
                return ServerResponse::error(409, QStringLiteral("对方正在通话中"));
            }
            // A body without a kind starts an audio call.
            const QString kind = QString::fromStdString(bodyText(request, "kind", "audio"));
            ServerCall& call = desk->start(callId, chatId, kind, session.userId, peerId);
            // Published after the desk has stored the call, so both members, the caller's other
            // clients included, are told of a call that can already be fetched.
            publishCall(server, *desk, call);
            return ServerResponse::json(200, desk->toJson(call, session.userId, server.state()));
        });
    addDeskRoute(server, "GET", kCall,
                 [&server, desk](const ServerRequest&, const QStringList& ids, const ServerSession& session) {
                     ServerCall* call = desk->find(ids[0]);
                     if (call == nullptr) {
                         return Router::passOn();
                     }
                     // An outsider gets the 404 of a call that does not exist, so the answer does
                     // not confirm the id.
                     if (!call->involves(session.userId)) {
                         return ServerResponse::error(404, QStringLiteral("通话不存在"));
                     }
                     return ServerResponse::json(200, desk->toJson(*call, session.userId, server.state()));
                 });
    addDeskRoute(
        server, "POST", kCall + QStringLiteral("/action"),
        [&server, desk](const ServerRequest& request, const QStringList& ids, const ServerSession& session) {
            ServerCall* call = desk->find(ids[0]);
            if (call == nullptr) {
                return Router::passOn();
            }
            // Read before act, which may end the call. Compared with the state afterwards, it
            // shows whether this request was the one that ended it.
            const bool wasActive = call->active();
            const QString action = QString::fromStdString(bodyText(request, "action"));
            // act returns a text when it refuses and nothing when it succeeds. A refusal ends
            // here, so it is neither published nor recorded.
            if (const auto refused = desk->act(*call, session.userId, action)) {
                return ServerResponse::error(409, *refused);
            }
            // An action that act accepts on a call already over is answered without side effects.
            // When both members hang up, the first request finds the call active, publishes the
            // change and writes the record; the second finds it ended and adds no duplicate to the
            // chat.
            if (wasActive) {
                publishCall(server, *desk, *call);
                if (!call->active()) {
                    recordCall(server, *call);
                }
            }
            return ServerResponse::json(200, desk->toJson(*call, session.userId, server.state()));
        });
    addDeskRoute(server, "POST", kCall + QStringLiteral("/token"),
                 [&server, desk](const ServerRequest&, const QStringList& ids, const ServerSession& session) {
                     ServerCall* call = desk->find(ids[0]);
                     if (call == nullptr) {
                         return Router::passOn();
                     }
                     // Credentials are given to members of an accepted call. A ringing or ended
                     // call and a caller from outside share one refusal.
                     if (!call->involves(session.userId) || call->status != u"accepted") {
                         return ServerResponse::error(409, QStringLiteral("通话未接通"));
                     }
                     // credentials can fail with a runtime_error. It becomes a 503 with its own
                     // code, so the client can tell a media failure from a call in the wrong
                     // state.
                     try {
                         return ServerResponse::json(
                             200, desk->credentials(*call, session.userId, server.mediaRooms()));
                     } catch (const std::runtime_error& refused) {
                         return ServerResponse::error(503, QString::fromStdString(refused.what()),
                                                      QStringLiteral("RTC_UNAVAILABLE"));
                     }
                 });
    for (const char* path : {"/heartbeat", "/connected"}) {
        // Worked out at registration and captured by value, so each of the two routes keeps its
        // own flag: false for "/heartbeat", true for "/connected".
        const bool connecting = QLatin1String(path) == u"/connected";
        addDeskRoute(
            server, "POST", kCall + QLatin1String(path),
            [&server, desk, connecting](const ServerRequest&, const QStringList& ids,
                                        const ServerSession& session) {
                ServerCall* call = desk->find(ids[0]);
                if (call == nullptr) {
                    return Router::passOn();
                }
                if (!call->involves(session.userId)) {
                    return ServerResponse::error(404, QStringLiteral("通话不存在"));
                }
                // Both routes refresh the time the member was last seen, so reporting a connection
                // also counts as a heartbeat.
                call->lastSeen[session.userId] = QDateTime::currentDateTimeUtc();
                // The list is searched first, so a client that reports its connection twice is
                // entered once.
                if (connecting && std::find(call->connected.begin(), call->connected.end(), session.userId) ==
                                      call->connected.end()) {
                    call->connected.push_back(session.userId);
                }
                return ServerResponse::json(200, desk->toJson(*call, session.userId, server.state()));
            });
    }
}

// Where a channel member's media go: the media server, its room and the ICE
// servers, for a media token issued for the channel. The token travels in
// the body, never in the address.
void addSessionRoute(TestServer& server, const std::shared_ptr<CallDesk>& desk) {
    // Registered on the router directly, without a sign-in check: the channel token in the body is
    // the proof of access. The channel is matched as any segment without a slash, not as an id.
    server.router().add("POST", QStringLiteral("/v1/rtc/channels/([^/]+)/session"),
                        [&server, desk](const ServerRequest& request, const QStringList& captures) {
                            const QString token = QString::fromStdString(bodyText(request, "token"));
                            MediaRooms* rooms = server.mediaRooms();
                            // Tested before the token, so without a working media server the
                            // answer is this 404 whatever token was sent. It also guards the uses
                            // of the pointer below.
                            if (rooms == nullptr || !rooms->available()) {
                                return ServerResponse::error(404, QStringLiteral("没有媒体服务"),
                                                             QStringLiteral("RTC_NO_MEDIA_SERVER"));
                            }
                            // The token is looked up together with the channel in the address. An
                            // empty result means it does not hold for that channel; otherwise the
                            // expiry is passed on to the ICE servers.
                            const auto expiry = desk->tokenExpiry(captures[0], token);
                            if (!expiry) {
                                return ServerResponse::error(403, QStringLiteral("媒体凭证无效"),
                                                             QStringLiteral("RTC_TOKEN_INVALID"));
                            }
                            // The TURN credentials end with the call's.
                            return ServerResponse::json(
                                200, Json{{"url", rooms->url().toStdString()},
                                          {"room", captures[0].toStdString()},
                                          {"iceServers", rooms->iceServers(*expiry, captures[0])}});
                        });
}

}  // namespace

// Creates the one desk shared by the stateful routes and the session route, then adds the plain
// routes. The order matters: a request the desk passes on has to find its plain counterpart after
// it.
void addCallRoutes(TestServer& server) {
    // Calls the desk holds answer from its state; the rest keep the plain answers below.
    auto desk = std::make_shared<CallDesk>();
    addDeskRoutes(server, desk);
    addSessionRoute(server, desk);
    addSignedInRoute(server, "GET", QStringLiteral("/v1/calls/active"),
                     fixedAnswer(Json{{"items", Json::array()}}));
    // A group call, so the friendship check passes without a chat.
    addSignedInRoute(server, "GET", kCall, echoAnswer("id", Json{{"scope", "group"}, {"status", "ringing"}}));
    // No desk route covers group calls, so a group is reported as having no call.
    addSignedInRoute(server, "GET", QStringLiteral("/v1/calls/group/") + kIdCapture,
                     echoAnswer("groupId", Json{{"call", nullptr}}));
    // Reached for chats the desk does not handle. The body is echoed as a ringing call and nothing
    // is stored.
    addSignedInRoute(server, "POST", QStringLiteral("/v1/calls"),
                     [](const ServerRequest& request, const QStringList&, const ServerSession&) {
                         return Json{{"id", bodyText(request, "callId")},
                                     {"chatId", bodyText(request, "chatId")},
                                     {"kind", bodyText(request, "kind")},
                                     {"status", "ringing"}};
                     });
    // The two routes differ in their address and in the body member they echo: "action" belongs to
    // "/action" and "decision" to "/speak-invitation".
    for (const char* member : {"action", "decision"}) {
        const QString path = QLatin1String(member) == u"action" ? QStringLiteral("/action")
                                                                : QStringLiteral("/speak-invitation");
        // The lambda captures the bare pointer, which stays valid because it points to a string
        // literal. The pointer serves as the key in the answer and as the name read from the body.
        addSignedInRoute(
            server, "POST", kCall + path,
            [member](const ServerRequest& request, const QStringList& ids, const ServerSession&) {
                return Json{{"callId", utf8(ids[0])}, {member, bodyText(request, member)}};
            });
    }
    addSignedInRoute(server, "POST", kCall + QStringLiteral("/meeting-action"),
                     [](const ServerRequest& request, const QStringList& ids, const ServerSession&) {
                         return Json{{"callId", utf8(ids[0])}, {"action", bodyText(request, "action")}};
                     });
    // Answers for calls the desk does not hold. The token is a new id on each request, and this
    // route does not store it.
    addSignedInRoute(server, "POST", kCall + QStringLiteral("/token"),
                     [](const ServerRequest&, const QStringList& ids, const ServerSession&) {
                         return Json{{"callId", utf8(ids[0])},
                                     {"token", utf8(ServerState::newId())},
                                     {"expiresInSeconds", 3600}};
                     });
    // The first two also have desk routes and come here for calls unknown to the desk.
    // "/connection-state" has none, so it gets this answer for the desk's own calls too.
    for (const char* path : {"/heartbeat", "/connected", "/connection-state"}) {
        addSignedInRoute(server, "POST", kCall + QLatin1String(path),
                         echoAnswer("callId", Json{{"ok", true}}));
    }
    addSignedInRoute(server, "GET", kCall + QStringLiteral("/participants"),
                     echoAnswer("callId", Json{{"items", Json::array()}, {"total", 0}}));
    addSignedInRoute(server, "GET", kCall + QStringLiteral("/entitlements"),
                     echoAnswer("callId", Json{{"items", Json::array()}}));
    addSignedInRoute(server, "POST", kCall + QStringLiteral("/entitlements/purchase"),
                     [](const ServerRequest& request, const QStringList& ids, const ServerSession&) {
                         // The size is echoed as it was sent, or as 0 when the body has none; no
                         // entitlement is stored, so the list above stays empty.
                         return Json{{"callId", utf8(ids[0])}, {"size", bodyOf(request).value("size", 0)}};
                     });
}

}  // namespace corvena::testserver
