/*
 * Answers group management, invitations, discovery, pins and message recall. Many of the replies
 * are built from the path, the body and the session alone, so a role, mute or invite reported by
 * one request is not remembered by the next. Group creation, pins and recall go further and work
 * on data that lasts between requests. Routes that must choose their own status code register on
 * the router directly and check the session themselves; the others go through addSignedInRoute.
 */
#include <QUuid>
#include <algorithm>
#include <map>
#include <memory>

#include "routes/chat_events.h"
#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

const QString kGroup = QStringLiteral("/v1/groups/") + kIdCapture;

// Adds the group fields to the user's directory entry. active is always the opposite of banned, so
// a muted member still counts as active.
Json memberJson(const ServerUser& user, const std::string& role, bool muted, bool banned) {
    Json member = directoryUserJson(user);
    member["role"] = role;
    member["muted"] = muted;
    member["banned"] = banned;
    member["active"] = !banned;
    return member;
}

// Without a reviewer the review fields are absent, not null, which is how a pending request
// differs from a settled one. The inviteId and createdAt are made anew on each call, so two
// answers about the same request differ in them.
Json joinRequestJson(const QString& groupId, const QString& requestId, const QString& requesterId,
                     const std::string& status, const std::optional<QString>& reviewer) {
    Json request = {{"id", utf8(requestId)},
                    {"groupId", utf8(groupId)},
                    {"requesterId", utf8(requesterId)},
                    {"inviteId", utf8(ServerState::newId())},
                    {"status", status},
                    {"createdAt", utf8(nowIso())}};
    if (reviewer) {
        request["reviewedAt"] = utf8(nowIso());
        request["reviewedBy"] = utf8(*reviewer);
    }
    return request;
}

// Base form of an invite: pending and without approval. Callers overwrite the status or the
// approval flag afterwards and add who acted on it.
Json inviteJson(const QString& groupId, const QString& inviteId, const QString& inviterId) {
    return Json{{"id", utf8(inviteId)}, {"groupId", utf8(groupId)},  {"inviterId", utf8(inviterId)},
                {"status", "pending"},  {"requiresApproval", false}, {"createdAt", utf8(nowIso())}};
}

// Lifecycle, profile and membership of a group. In these patterns ids[0] is the group, and ids[1]
// the member where a route names one.
void addGroupManagementRoutes(TestServer& server) {
    const auto nothing = fixedAnswer(Json());
    const auto page = fixedAnswer(emptyPage());
    addSignedInRoute(server, "GET", kGroup + QStringLiteral("/preview"),
                     echoAnswer("id", Json{{"name", "Group"}, {"memberCount", 1}}));
    // A handle is any text up to the next slash, so it has its own pattern instead of the id
    // capture. Each lookup makes a new group id, even for the same handle.
    addSignedInRoute(server, "GET", QStringLiteral("/v1/groups/by-handle/([^/]+)"),
                     [](const ServerRequest&, const QStringList& handles, const ServerSession&) {
                         return Json{{"id", utf8(ServerState::newId())},
                                     {"handle", utf8(handles[0])},
                                     {"name", "Group"},
                                     {"memberCount", 1}};
                     });
    // Group and chat share one id here. Every signed-in caller is told they are the owner with
    // full rights, whatever group they ask about.
    addSignedInRoute(server, "GET", kGroup + QStringLiteral("/access"),
                     [](const ServerRequest&, const QStringList& ids, const ServerSession&) {
                         return Json{{"groupId", utf8(ids[0])}, {"chatId", utf8(ids[0])},
                                     {"role", "owner"},         {"muted", false},
                                     {"canManage", true},       {"canSetRoles", true},
                                     {"slowModeSeconds", 0}};
                     });
    addSignedInRoute(server, "GET", kGroup + QStringLiteral("/presence"),
                     echoAnswer("groupId", Json{{"onlineCount", 1}}));
    addSignedInRoute(server, "POST", QStringLiteral("/v1/groups"),
                     [&server](const ServerRequest& request, const QStringList&, const ServerSession& s) {
                         // Unlike its neighbours, this route adds the group to the server state,
                         // with the caller as the one member passed in.
                         const auto& group = server.state().addGroup(
                             QString::fromStdString(bodyText(request, "name")), {s.userId});
                         return toJson(group);
                     });
    addSignedInRoute(server, "PUT", kGroup + QStringLiteral("/profile"),
                     [](const ServerRequest& request, const QStringList& ids, const ServerSession&) {
                         Json profile = bodyOf(request);
                         // Set after the body is copied, so the id in the path wins over an id in
                         // the body.
                         profile["id"] = utf8(ids[0]);
                         return profile;
                     });
    addSignedInRoute(server, "POST", kGroup + QStringLiteral("/join"),
                     echoAnswer("groupId", Json{{"joined", true}}));
    addSignedInRoute(server, "DELETE", kGroup + QStringLiteral("/membership"), nothing);
    addSignedInRoute(server, "DELETE", kGroup, nothing);
    addSignedInRoute(server, "DELETE", kGroup + QStringLiteral("/messages"),
                     echoAnswer("groupId", Json{{"cleared", true}}));
    addSignedInRoute(server, "GET", kGroup + QStringLiteral("/members"), page);

    const QString member = kGroup + QStringLiteral("/members/") + kIdCapture;
    addSignedInRoute(server, "PUT", member + QStringLiteral("/role"),
                     [&server](const ServerRequest& request, const QStringList& ids, const ServerSession&) {
                         // The role is repeated as sent without a check against known roles, and
                         // the user may be made up when the id is not known.
                         return memberJson(knownOrMadeUpUser(server.state(), ids[1]),
                                           bodyText(request, "role"), false, false);
                     });
    // PUT sets the mark and DELETE lifts it, with one handler for both that looks at the request's
    // method. PUT on ban answers banned true and active false; DELETE answers banned false and
    // active true.
    for (const QByteArray method : {"PUT", "DELETE"}) {
        addSignedInRoute(
            server, method, member + QStringLiteral("/mute"),
            [&server](const ServerRequest& request, const QStringList& ids, const ServerSession&) {
                // The ban flag is a fixed false, as the mute flag is in the ban route: neither
                // answer knows what the other route was asked to do.
                return memberJson(knownOrMadeUpUser(server.state(), ids[1]), "member",
                                  request.method == "PUT", false);
            });
        addSignedInRoute(
            server, method, member + QStringLiteral("/ban"),
            [&server](const ServerRequest& request, const QStringList& ids, const ServerSession&) {
                return memberJson(knownOrMadeUpUser(server.state(), ids[1]), "member", false,
                                  request.method == "PUT");
            });
    }
    addSignedInRoute(server, "PUT", kGroup + QStringLiteral("/member-permissions"),
                     [](const ServerRequest& request, const QStringList& ids, const ServerSession&) {
                         const Json body = bodyOf(request);
                         // The request calls the field permissions and the answer
                         // memberPermissions. Fields left out come back as an empty object and 0.
                         return Json{{"groupId", utf8(ids[0])},
                                     {"memberPermissions", body.value("permissions", Json::object())},
                                     {"slowModeSeconds", body.value("slowModeSeconds", 0)}};
                     });
    addSignedInRoute(
        server, "PUT", kGroup + QStringLiteral("/owner"),
        [&server](const ServerRequest& request, const QStringList& ids, const ServerSession& s) {
            // The new owner is named in the body, while the previous owner is taken to be the
            // caller, who comes back as admin. If A passes the group to B, the answer shows A as
            // admin and B as owner.
            const QString ownerId = QString::fromStdString(bodyText(request, "userId"));
            return Json{
                {"groupId", utf8(ids[0])},
                {"chatId", utf8(ids[0])},
                {"previousOwnerId", utf8(s.userId)},
                {"ownerId", utf8(ownerId)},
                {"previousOwner",
                 memberJson(knownOrMadeUpUser(server.state(), s.userId), "admin", false, false)},
                {"owner", memberJson(knownOrMadeUpUser(server.state(), ownerId), "owner", false, false)}};
        });
}

// Invites and join requests. None are stored: the lists are empty pages, and each action builds
// its answer from the ids it is given.
void addInvitationRoutes(TestServer& server) {
    const auto page = fixedAnswer(emptyPage());
    addSignedInRoute(server, "GET", kGroup + QStringLiteral("/invites"), page);
    addSignedInRoute(
        server, "POST", kGroup + QStringLiteral("/invites"),
        [](const ServerRequest& request, const QStringList& ids, const ServerSession& s) {
            Json invite = inviteJson(ids[0], ServerState::newId(), s.userId);
            const Json body = bodyOf(request);
            // An invite meant for no one in particular has no inviteeId field at all, so the field
            // is copied only when the body has it.
            if (body.contains("inviteeId")) {
                invite["inviteeId"] = body["inviteeId"];
            }
            invite["requiresApproval"] = body.value("requiresApproval", false);
            // Id128 writes the UUID as 32 hex digits without braces or hyphens, which lets the
            // token stand in a path as it is. It is not kept with the invite.
            return Json{{"token", utf8(QUuid::createUuid().toString(QUuid::Id128))}, {"invite", invite}};
        });
    addSignedInRoute(server, "DELETE", kGroup + QStringLiteral("/invites/") + kIdCapture,
                     [](const ServerRequest&, const QStringList& ids, const ServerSession& s) {
                         // The invite is rebuilt from the path and not looked up, so the caller
                         // appears as the inviter and createdAt is the time of this request.
                         Json invite = inviteJson(ids[0], ids[1], s.userId);
                         invite["status"] = "revoked";
                         invite["actedAt"] = utf8(nowIso());
                         invite["actedBy"] = utf8(s.userId);
                         return invite;
                     });
    addSignedInRoute(server, "POST", QStringLiteral("/v1/groups/invites/preview"),
                     [](const ServerRequest&, const QStringList&, const ServerSession& s) {
                         // Made once and used twice, because the invite's groupId and the group's
                         // id must agree for the client.
                         const QString groupId = ServerState::newId();
                         return Json{
                             {"invite", inviteJson(groupId, ServerState::newId(), s.userId)},
                             {"group", Json{{"id", utf8(groupId)}, {"name", "Group"}, {"memberCount", 1}}}};
                     });
    addSignedInRoute(server, "POST", QStringLiteral("/v1/groups/invites/accept"),
                     [](const ServerRequest&, const QStringList&, const ServerSession&) {
                         // The body is not read, so every acceptance succeeds and reports a new
                         // group id, unrelated to the one an earlier preview gave.
                         return Json{{"groupId", utf8(ServerState::newId())}, {"joined", true}};
                     });
    addSignedInRoute(server, "GET", kGroup + QStringLiteral("/join-requests"), page);
    addSignedInRoute(server, "GET", QStringLiteral("/v1/groups/join-requests/mine"), page);
    addSignedInRoute(server, "POST", kGroup + QStringLiteral("/join-requests"),
                     [](const ServerRequest&, const QStringList& ids, const ServerSession& s) {
                         // No reviewer yet, so the answer has no reviewedAt or reviewedBy.
                         return joinRequestJson(ids[0], ServerState::newId(), s.userId, "pending",
                                                std::nullopt);
                     });
    const QString request = kGroup + QStringLiteral("/join-requests/") + kIdCapture;
    addSignedInRoute(server, "PUT", request,
                     [](const ServerRequest& http, const QStringList& ids, const ServerSession& s) {
                         // The caller is the reviewer here, so the requester has to be someone
                         // else and gets a made-up id. The decision text becomes the status.
                         return joinRequestJson(ids[0], ids[1], ServerState::newId(),
                                                bodyText(http, "decision", "declined"), s.userId);
                     });
    addSignedInRoute(server, "DELETE", request,
                     [](const ServerRequest&, const QStringList& ids, const ServerSession& s) {
                         // Cancelling is done by the requester, so the caller fills both roles and
                         // reviewedBy equals requesterId.
                         return joinRequestJson(ids[0], ids[1], s.userId, "cancelled", s.userId);
                     });
}

void addDirectoryAndPinRoutes(TestServer& server) {
    // The public directory itself is answered in routes_search.cpp.
    for (const QByteArray method : {"GET", "PUT"}) {
        // PUT echoes the flag and GET runs the same code. The value is not stored, so a GET
        // without enabled in its body reports false even after a PUT with true.
        addSignedInRoute(
            server, method, QStringLiteral("/v1/group-discovery/") + kIdCapture,
            [](const ServerRequest& request, const QStringList& ids, const ServerSession&) {
                return Json{{"groupId", utf8(ids[0])}, {"enabled", bodyOf(request).value("enabled", false)}};
            });
    }
    // Prices are strings here too. The sizes are offers for display; the expand route below does
    // not check against them.
    addSignedInRoute(
        server, "GET", kGroup + QStringLiteral("/expansion-options"),
        fixedAnswer(Json{{"items", Json::array({Json{{"size", 500}, {"priceMinor", "9900"}},
                                                Json{{"size", 1000}, {"priceMinor", "19900"}}})}}));
    addSignedInRoute(
        server, "POST", kGroup + QStringLiteral("/expand"),
        [](const ServerRequest& request, const QStringList& ids, const ServerSession&) {
            // Any size is taken: {"size": 1000} gives maxMembers 1000, and a missing size gives 0.
            return Json{{"groupId", utf8(ids[0])}, {"maxMembers", bodyOf(request).value("size", 0)}};
        });

    // Pins of a chat this server holds are kept, newest first, each with its
    // message; other chats answer as the endpoint tables expect.
    // Message id and pin time by chat id, newest pin first; the routes of this
    // server share it.
    using Pins = std::map<QString, std::vector<std::pair<QString, QDateTime>>>;
    // Held by shared pointer because the handlers run long after this function has returned, and
    // the reading and the writing route must see the same map.
    const auto pins = std::make_shared<Pins>();
    // Builds the answer for both pin routes, so the list after a change looks the same as the list
    // on a plain read.
    const auto pinsOf = [pins](ServerChat& chat) {
        Json items = Json::array();
        // The index operator adds an empty list for a chat that has no pins yet, which then
        // answers as an empty array.
        for (const auto& [messageId, pinnedAt] : (*pins)[chat.id]) {
            const ServerMessage* message = chat.message(messageId);
            // A pin can outlast its message. Such entries are left out while reading, so a recall
            // does not have to touch the pins.
            if (message == nullptr || message->redacted) {
                continue;
            }
            items.push_back(Json{{"messageId", utf8(messageId)},
                                 {"pinnedAt", utf8(pinnedAt.toString(Qt::ISODateWithMs))},
                                 {"message", toJson(*message, chat.id)}});
        }
        return Json{{"items", items}};
    };
    // Registered on the router itself because it answers 401 and 403 as well as 200. The session
    // comes first, then the chat, then membership, since each check needs the result of the one
    // before.
    server.router().add("GET", QStringLiteral("/v1/chats/") + kIdCapture + QStringLiteral("/pinned-messages"),
                        [&server, pinsOf](const ServerRequest& request, const QStringList& ids) {
                            const auto session = server.authenticate(request);
                            if (!session) {
                                return ServerResponse::error(401, QStringLiteral("登录已过期"),
                                                             QStringLiteral("UNAUTHORIZED"));
                            }
                            ServerChat* chat = server.state().chat(ids[0]);
                            if (chat == nullptr) {
                                return ServerResponse::json(200, Json{{"items", Json::array()}});
                            }
                            if (!chat->hasMember(session->userId)) {
                                return ServerResponse::error(403, QStringLiteral("你不在这个聊天中"),
                                                             QStringLiteral("FORBIDDEN"));
                            }
                            return ServerResponse::json(200, pinsOf(*chat));
                        });
    // The group form of the path is always empty; pins set through the chat route do not appear
    // here.
    addSignedInRoute(server, "GET", kGroup + QStringLiteral("/pinned-messages"),
                     fixedAnswer(Json{{"items", Json::array()}}));
    server.router().add(
        "PUT", QStringLiteral("/v1/chats/") + kIdCapture + QStringLiteral("/pinned-messages/") + kIdCapture,
        [&server, pins, pinsOf](const ServerRequest& request, const QStringList& ids) {
            const auto session = server.authenticate(request);
            if (!session) {
                return ServerResponse::error(401, QStringLiteral("登录已过期"),
                                             QStringLiteral("UNAUTHORIZED"));
            }
            // Read before the chat is looked up, since both branches need it. A body without
            // pinned counts as a request to unpin.
            const bool pinned = bodyOf(request).value("pinned", false);
            ServerChat* chat = server.state().chat(ids[0]);
            // For a chat not held here the answer shows just the one pin asked for, or none. It is
            // not kept, so the next GET for that chat is empty again.
            if (chat == nullptr) {
                Json items = Json::array();
                if (pinned) {
                    items.push_back(Json{{"messageId", utf8(ids[1])}, {"pinnedAt", utf8(nowIso())}});
                }
                return ServerResponse::json(200, Json{{"items", items}});
            }
            if (!chat->hasMember(session->userId)) {
                return ServerResponse::error(403, QStringLiteral("你不在这个聊天中"),
                                             QStringLiteral("FORBIDDEN"));
            }
            // Tested before the pins change, so no pin is added for a message that is missing or
            // redacted. Unpinning such a message is answered with 404 as well.
            const ServerMessage* message = chat->message(ids[1]);
            if (message == nullptr || message->redacted) {
                return ServerResponse::error(404, QStringLiteral("消息不存在"), QStringLiteral("NOT_FOUND"));
            }
            auto& chatPins = (*pins)[chat->id];
            // The old pin goes first in both cases. Pinning again then moves a message to the
            // front instead of listing it twice: from [B, A], pinning A gives [A, B], and
            // unpinning B gives [A].
            std::erase_if(chatPins, [&ids](const auto& pin) { return pin.first == ids[1]; });
            if (pinned) {
                chatPins.insert(chatPins.begin(), {ids[1], QDateTime::currentDateTimeUtc()});
            }
            // Answers the whole list after the change, so the client needs no second request.
            return ServerResponse::json(200, pinsOf(*chat));
        });
    // A recall empties the sender's own message for good and answers what is left of it.
    server.router().add(
        "DELETE", QStringLiteral("/v1/chats/") + kIdCapture + QStringLiteral("/messages/") + kIdCapture,
        [&server](const ServerRequest& request, const QStringList& ids) {
            const auto session = server.authenticate(request);
            if (!session) {
                return ServerResponse::error(401, QStringLiteral("登录已过期"),
                                             QStringLiteral("UNAUTHORIZED"));
            }
            // This branch ends before anything is recalled or published, so other clients hear
            // nothing about such a message.
            if (server.state().chat(ids[0]) == nullptr) {
                // A chat this server never made up: acknowledged, as the endpoint tables expect.
                return ServerResponse::json(
                    200, Json{{"chatId", utf8(ids[0])}, {"id", utf8(ids[1])}, {"recalled", true}});
            }
            // The caller's id is passed along so that the state can decide whether this user may
            // recall the message. The message and chat pointers are used only after the refusal
            // check below.
            const ChatChange recall = server.state().recallMessage(ids[0], ids[1], session->userId);
            if (!recall) {
                return refusalResponse(recall.refusal);
            }
            Json row = toJson(*recall.message, recall.chat->id);
            // Both fields are overwritten with null after toJson, so the keys are present and tell
            // the client to drop what it had shown.
            row["attachment"] = nullptr;
            row["reply"] = nullptr;
            // The event carries the same row as the answer, so other clients and the caller end up
            // with the same remains of the message.
            publishMessage(server, *recall.chat, QStringLiteral("message.recalled"), row);
            return ServerResponse::json(200, row);
        });
}

}  // namespace

// The three parts share nothing but the server. The pin map is made inside the last one, so
// calling this again would start a second, separate set of pins.
void addGroupAdminRoutes(TestServer& server) {
    addGroupManagementRoutes(server);
    addInvitationRoutes(server);
    addDirectoryAndPinRoutes(server);
}

}  // namespace corvena::testserver
