/*
 * Starts, joins and ends group meetings, and runs the room service their members connect to. A
 * member starts or joins with a session, fetches room credentials, and then uses the room token,
 * not the session, to join the room, get the media server's details, report tracks and leave. Both
 * halves work on one shared MeetingDesk, whose meeting ids double as room names, and push the
 * changed meeting to its chat as "call.changed". The registration function at the end creates the
 * desk, ties it to the server through a holder object and adds all routes, so it must run before
 * anything asks for the desk.
 */
#include "media_rooms.h"
#include "room_service_hub.h"
#include "routes/chat_events.h"
#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "server_state_meetings.h"
#include "test_server.h"

// Group meetings and the room service they run in. The room service admits
// a room token's holder, hands out the media server's room and its token,
// keeps which sources each member publishes, and tells each member its
// grants over its socket (room_service_hub.h); the media flow through the
// media server.
namespace corvena::testserver {

namespace {

const QString kCall = QStringLiteral("/v1/calls/") + kIdCapture;
const QString kRoomPath = QStringLiteral("/v1/rtc/room");

using MeetingHandler =
    std::function<ServerResponse(const ServerRequest&, const QStringList&, const ServerSession&)>;

// Handlers added here can count on a valid session. Whether the user belongs to the chat is left
// to them, mostly through meetingFor.
void addSessionRoute(TestServer& server, const QByteArray& method, const QString& path,
                     MeetingHandler handler) {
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

// "call.changed" to every member of the meeting's chat, each with the meeting as they see it.
void publishMeeting(TestServer& server, const MeetingDesk& desk, const ServerMeeting& meeting) {
    const ServerChat* chat = server.state().chat(meeting.chatId);
    if (chat == nullptr) {
        return;
    }
    // The desk's JSON is made anew for each recipient, since it depends on the viewer.
    server.realtime().publish(chat->memberIds, QStringLiteral("call.changed"), [&](const QString& userId) {
        return Json{{"callId", meeting.id.toStdString()},
                    {"call", desk.toJson(meeting, userId, server.state())}};
    });
}

// Prefers the plain HTTP origin and uses the TLS one when that is empty. The scheme then becomes
// its WebSocket twin, https to wss and http to ws. The two replacements can't disturb each other,
// as neither pattern occurs in the other or in its result.
QString roomUrl(TestServer& server) {
    const QString http = server.httpOrigin();
    QString origin = http.isEmpty() ? server.tlsOrigin() : http;
    origin.replace(QStringLiteral("https://"), QStringLiteral("wss://"));
    origin.replace(QStringLiteral("http://"), QStringLiteral("ws://"));
    return origin + kRoomPath;
}

// The meeting, when the user is a member of its chat.
ServerMeeting* meetingFor(TestServer& server, MeetingDesk& desk, const QString& id, const QString& userId) {
    ServerMeeting* meeting = desk.find(id);
    if (meeting == nullptr) {
        return nullptr;
    }
    const ServerChat* chat = server.state().chat(meeting->chatId);
    return chat != nullptr && chat->hasMember(userId) ? meeting : nullptr;
}

void addMeetingCallRoutes(TestServer& server, const std::shared_ptr<MeetingDesk>& desk) {
    addSessionRoute(
        server, "GET", QStringLiteral("/v1/calls/active"),
        [&server, desk](const ServerRequest&, const QStringList&, const ServerSession& session) {
            Json items = Json::array();
            // Goes through the user's chats and takes those where a meeting runs that the user has
            // joined; a meeting they could still enter isn't listed.
            for (const ServerChat* chat : server.state().chatsOf(session.userId)) {
                if (ServerMeeting* meeting = desk->runningIn(chat->id);
                    meeting != nullptr && meeting->joined(session.userId)) {
                    items.push_back(desk->toJson(*meeting, session.userId, server.state()));
                }
            }
            // With no meeting to show, the request moves on, so a route for other calls can answer
            // it.
            return items.empty() ? Router::passOn() : ServerResponse::json(200, Json{{"items", items}});
        });
    addSessionRoute(
        server, "POST", QStringLiteral("/v1/calls"),
        [&server, desk](const ServerRequest& request, const QStringList&, const ServerSession& session) {
            const QString chatId = QString::fromStdString(bodyText(request, "chatId"));
            const ServerChat* chat = server.state().chat(chatId);
            // Only group chats hold meetings here; a call in another kind of chat is left to other
            // routes.
            if (chat == nullptr || chat->kind != u"group") {
                return Router::passOn();
            }
            if (!chat->hasMember(session.userId)) {
                return ServerResponse::error(403, QStringLiteral("你不是该群成员"));
            }
            // Used only when a new meeting starts. If one already runs in the chat, the caller
            // enters that one, whatever id was sent.
            const QString callId = QString::fromStdString(bodyText(request, "callId")).toLower();
            ServerMeeting* meeting = desk->runningIn(chatId);
            // These bars apply to newcomers: someone already in the meeting may send the request
            // again even when it is locked. Removal is tested before the lock, so a removed member
            // hears that reason first.
            if (meeting != nullptr && !meeting->joined(session.userId)) {
                if (meeting->removed.contains(session.userId)) {
                    return ServerResponse::error(403, QStringLiteral("你已被移出本次会议"));
                }
                if (meeting->locked) {
                    return ServerResponse::error(403, QStringLiteral("会议已锁定"));
                }
            }
            if (meeting == nullptr) {
                // No meeting runs in this chat, yet the id is already known, so it can't be used
                // again. A late or repeated request thus doesn't bring an ended meeting back.
                if (desk->find(callId) != nullptr) {
                    return ServerResponse::error(409, QStringLiteral("会议已结束"));
                }
                meeting =
                    &desk->start(callId, chatId, QString::fromStdString(bodyText(request, "kind", "video")),
                                 session.userId);
                const auto host = server.state().user(session.userId);
                // The chat gets this line once, when the meeting starts; later joins only publish
                // the change.
                postSystemLine(server, chatId, session.userId, QStringLiteral("group_meeting_started"),
                               meetingStartedText(host ? host->displayName : QString()));
            } else {
                // Full means the count has reached the limit: with 100 seats the hundredth member
                // gets in and the next is refused. Someone already joined isn't counted again and
                // passes even when the meeting is full.
                if (!meeting->joined(session.userId) && static_cast<qint64>(meeting->participantIds.size()) >=
                                                            meetingSeatLimit(*meeting, server.state())) {
                    return ServerResponse::error(409, QStringLiteral("本场会议人数已达上限"));
                }
                desk->join(*meeting, session.userId);
            }
            publishMeeting(server, *desk, *meeting);
            return ServerResponse::json(200, desk->toJson(*meeting, session.userId, server.state()));
        });
    addSessionRoute(
        server, "GET", kCall,
        [&server, desk](const ServerRequest&, const QStringList& ids, const ServerSession& session) {
            ServerMeeting* meeting = meetingFor(server, *desk, ids[0], session.userId);
            if (meeting == nullptr) {
                return Router::passOn();
            }
            return ServerResponse::json(200, desk->toJson(*meeting, session.userId, server.state()));
        });
    addSessionRoute(
        server, "GET", QStringLiteral("/v1/calls/group/") + kIdCapture,
        [&server, desk](const ServerRequest&, const QStringList& ids, const ServerSession& session) {
            // The captured id may name a group or a chat. When no group has it, it is taken as the
            // chat id itself.
            const ServerGroup* group = server.state().group(ids[0]);
            const QString chatId = group != nullptr ? group->chatId : ids[0];
            ServerMeeting* meeting = desk->runningIn(chatId);
            if (meeting == nullptr) {
                return Router::passOn();
            }
            return ServerResponse::json(
                200, Json{{"groupId", ids[0].toStdString()},
                          {"call", desk->toJson(*meeting, session.userId, server.state())}});
        });
    addSessionRoute(
        server, "POST", kCall + QStringLiteral("/token"),
        [&server, desk](const ServerRequest&, const QStringList& ids, const ServerSession& session) {
            ServerMeeting* meeting = meetingFor(server, *desk, ids[0], session.userId);
            if (meeting == nullptr) {
                return Router::passOn();
            }
            // Credentials go to a member who is in the running meeting; belonging to the chat
            // isn't enough.
            if (!meeting->running() || !meeting->joined(session.userId)) {
                return ServerResponse::error(409, QStringLiteral("你不在会议中"));
            }
            const auto user = server.state().user(session.userId);
            // The credentials carry the room address and the display name, which is empty if the
            // user can't be found.
            return ServerResponse::json(
                200, desk->credentials(*meeting, session.userId, user ? user->displayName : QString(),
                                       roomUrl(server)));
        });
    addSessionRoute(
        server, "POST", kCall + QStringLiteral("/action"),
        [&server, desk](const ServerRequest& request, const QStringList& ids, const ServerSession& session) {
            ServerMeeting* meeting = meetingFor(server, *desk, ids[0], session.userId);
            if (meeting == nullptr) {
                return Router::passOn();
            }
            const QString action = QString::fromStdString(bodyText(request, "action"));
            // Remembered before the action so that the steps below can tell whether this very
            // request ended the meeting. A second "end" finds it already stopped and neither
            // closes the media room nor posts a line again.
            const bool wasRunning = meeting->running();
            if (action == u"end") {
                // An ordinary member can leave but not end the meeting for the others.
                if (session.userId != meeting->hostId) {
                    return ServerResponse::error(403, QStringLiteral("只有主持人可以结束会议"));
                }
                desk->end(*meeting);
            } else if (action == u"hangup" && session.userId == meeting->hostId && meeting->running()) {
                // The host's hang-up ends the meeting for everyone.
                desk->end(*meeting);
            } else if (action == u"hangup" || action == u"leave" || action == u"cancel" ||
                       action == u"reject") {
                // Leaving twice, or without having joined, is no error: nothing changes and the
                // caller still gets the meeting back.
                if (meeting->joined(session.userId)) {
                    desk->leave(*meeting, session.userId);
                }
            } else {
                return ServerResponse::error(400, QStringLiteral("不支持的操作"));
            }
            // The new state is published before the media room is closed, so word of the end goes
            // out first.
            publishMeeting(server, *desk, *meeting);
            // The test looks at the meeting's state, not at the action's name, so it covers any
            // action that stopped it. A server without media rooms skips this step.
            if (wasRunning && !meeting->running() && server.mediaRooms() != nullptr) {
                server.mediaRooms()->close(meeting->id);  // its members hear the room go
            }
            if (wasRunning && !meeting->running()) {
                postSystemLine(server, meeting->chatId, session.userId, QStringLiteral("group_meeting_ended"),
                               meetingEndedText());
            }
            return ServerResponse::json(200, desk->toJson(*meeting, session.userId, server.state()));
        });
    // Host controls, the members' own hands and screens, answers to invitations and media reports.
    using Step =
        std::function<std::optional<MeetingRefusal>(ServerMeeting&, const ServerSession&, const Json&)>;
    // Turns a step into a full handler: it finds the meeting, runs the step with the parsed body,
    // then publishes and answers. A step returns nothing on success or a refusal with status and
    // message. After a refusal nothing is published, so a step must not change the meeting and
    // then refuse.
    const auto meetingStep = [&server, desk](Step step) {
        return [&server, desk, step](const ServerRequest& request, const QStringList& ids,
                                     const ServerSession& session) {
            ServerMeeting* meeting = meetingFor(server, *desk, ids[0], session.userId);
            if (meeting == nullptr) {
                return Router::passOn();
            }
            if (const auto refusal = step(*meeting, session, bodyOf(request))) {
                return ServerResponse::error(refusal->status, refusal->message);
            }
            publishMeeting(server, *desk, *meeting);
            return ServerResponse::json(200, desk->toJson(*meeting, session.userId, server.state()));
        };
    };
    addSessionRoute(
        server, "POST", kCall + QStringLiteral("/meeting-action"),
        meetingStep([&server, desk](ServerMeeting& meeting, const ServerSession& session, const Json& body) {
            const QString action = QString::fromStdString(body.value("action", ""));
            // The desk decides first, so a refused kick never reaches the media server.
            auto refusal = desk->act(meeting, session.userId, action, body);
            // A removed member leaves the media server's room as well, not only ours.
            if (!refusal && action == u"kick" && server.mediaRooms() != nullptr) {
                server.mediaRooms()->kick(meeting.id, QString::fromStdString(body.value("targetUserId", "")));
            }
            return refusal;
        }));
    addSessionRoute(
        server, "POST", kCall + QStringLiteral("/speak-invitation"),
        meetingStep([desk](ServerMeeting& meeting, const ServerSession& session, const Json& body) {
            // A missing decision arrives as an empty string, and the desk judges it.
            return desk->answerInvitation(meeting, session.userId,
                                          QString::fromStdString(body.value("decision", "")));
        }));
    addSessionRoute(
        server, "POST", kCall + QStringLiteral("/media"),
        meetingStep([desk](ServerMeeting& meeting, const ServerSession& session, const Json& body) {
            // A flag left out of the report counts as switched off.
            return desk->reportMedia(meeting, session.userId, body.value("microphoneEnabled", false),
                                     body.value("cameraEnabled", false));
        }));
    addSessionRoute(
        server, "GET", kCall + QStringLiteral("/participants"),
        [&server, desk](const ServerRequest& request, const QStringList& ids, const ServerSession& session) {
            ServerMeeting* meeting = meetingFor(server, *desk, ids[0], session.userId);
            if (meeting == nullptr) {
                return Router::passOn();
            }
            const QString query =
                request.queryValue(QStringLiteral("q")).value_or(QString()).trimmed().toLower();
            // No limit gives 60, a limit of 0 or of plain text becomes 1, and 1000 becomes 200. A
            // negative offset below becomes 0.
            const int limit = std::clamp(
                request.queryValue(QStringLiteral("limit")).value_or(QStringLiteral("60")).toInt(), 1, 200);
            const int offset = std::max(
                0, request.queryValue(QStringLiteral("offset")).value_or(QStringLiteral("0")).toInt());
            // By name or handle, as the member list's own filter.
            const auto matches = [&query](const Json& entry) {
                return query.isEmpty() ||
                       QString::fromStdString(entry.value("displayName", "")).toLower().contains(query) ||
                       QString::fromStdString(entry.value("handle", "")).toLower().contains(query);
            };
            Json items = Json::array();
            int matched = 0;
            const Json all = desk->toJson(*meeting, session.userId, server.state())["participants"];
            for (const Json& entry : all) {
                // The order of the conditions matters: a non-match isn't counted, and a match is
                // counted even when the page is full. Seven matches with offset 5 and limit 60
                // return the last two and a total of 7.
                if (matches(entry) && matched++ >= offset && static_cast<int>(items.size()) < limit) {
                    items.push_back(entry);
                }
            }
            return ServerResponse::json(200, Json{{"items", items}, {"total", matched}});
        });
    // These reports share one handler, which changes nothing: it reads no body, publishes nothing
    // and returns the meeting as it stands.
    for (const char* path : {"/heartbeat", "/connected", "/connection-state"}) {
        addSessionRoute(
            server, "POST", kCall + QLatin1String(path),
            [&server, desk](const ServerRequest&, const QStringList& ids, const ServerSession& session) {
                ServerMeeting* meeting = meetingFor(server, *desk, ids[0], session.userId);
                if (meeting == nullptr) {
                    return Router::passOn();
                }
                return ServerResponse::json(200, desk->toJson(*meeting, session.userId, server.state()));
            });
    }
}

// Publishers a meeting's room on the media server takes.
constexpr int kMediaRoomPublishers = 32;

// The routes a client uses once it holds a room token. Joining comes first, because a track report
// from someone not in the room is refused; the session route doesn't depend on it.
void addRoomServiceRoutes(TestServer& server, const std::shared_ptr<MeetingDesk>& desk) {
    const QString& roomPath = kRoomPath;
    using RoomHandler = std::function<ServerResponse(const RoomGrant&, const Json&, const QString& token)>;
    // Reads the token from the JSON body and lets the desk turn it into a grant; no login session
    // is involved. The handlers take room and identity from the grant, not from the body, so a
    // caller acts for itself alone.
    const auto guarded = [desk](RoomHandler handler) {
        return [desk, handler](const ServerRequest& request, const QStringList&) {
            const Json body = bodyOf(request);
            const QString token = QString::fromStdString(body.value("token", std::string()));
            const auto grant = desk->grantOf(token);
            if (!grant) {
                return ServerResponse::error(401, QStringLiteral("房间凭证无效"),
                                             QStringLiteral("ROOM_TOKEN_INVALID"));
            }
            return handler(*grant, body, token);
        };
    };
    // A change of who publishes what shows in the meeting's map too.
    const auto meetingChanged = [&server, desk](const QString& room) {
        if (ServerMeeting* meeting = desk->find(room); meeting != nullptr && meeting->running()) {
            ++meeting->revision;
            publishMeeting(server, *desk, *meeting);
        }
    };
    server.router().add("POST", roomPath + QStringLiteral("/join"),
                        guarded([desk, meetingChanged](const RoomGrant& grant, const Json&, const QString&) {
                            // A token can outlast its holder's place in the meeting, so membership
                            // is checked again here. A room with no meeting behind it has no such
                            // list and lets the holder in.
                            if (ServerMeeting* meeting = desk->find(grant.room);
                                meeting != nullptr && !meeting->joined(grant.identity)) {
                                return ServerResponse::error(403, QStringLiteral("你不在会议中"));
                            }
                            // Creates the entry on the first join. Joining again finds the old
                            // one, so its tracks and first join time stay while name and metadata
                            // are renewed.
                            RoomParticipant& participant = desk->room(grant.room)[grant.identity];
                            participant.identity = grant.identity;
                            participant.name = grant.name;
                            if (!participant.joinedAt.isValid()) {
                                participant.joinedAt = QDateTime::currentDateTimeUtc();
                            }
                            participant.metadata = QString::fromStdString(Json{{"uid", grant.uid}}.dump());
                            meetingChanged(grant.room);
                            return ServerResponse::json(
                                200, Json{{"identity", grant.identity.toStdString()},
                                          {"name", grant.name.toStdString()},
                                          {"metadata", participant.metadata.toStdString()},
                                          {"permissions", desk->permissions(grant.room, grant.identity)}});
                        }));
    // Where the room's media go on the media server: its socket, the room, a
    // token that opens only this room until the grant runs out, and the ICE
    // servers. The room there is made once, like a call's.
    server.router().add("POST", roomPath + QStringLiteral("/session"),
                        guarded([&server, desk](const RoomGrant& grant, const Json&, const QString&) {
                            MediaRooms* rooms = server.mediaRooms();
                            // The separate error code lets a client tell a server without media
                            // from a missing route.
                            if (rooms == nullptr || !rooms->available()) {
                                return ServerResponse::error(404, QStringLiteral("没有媒体服务"),
                                                             QStringLiteral("RTC_NO_MEDIA_SERVER"));
                            }
                            // The same check as on joining the room, so a member who has left the
                            // meeting gets no media token.
                            if (ServerMeeting* meeting = desk->find(grant.room);
                                meeting != nullptr && !meeting->joined(grant.identity)) {
                                return ServerResponse::error(403, QStringLiteral("你不在会议中"));
                            }
                            // Signed before the room is asked for, because admitting needs the
                            // token. It ends when the room grant does.
                            const QString token = rooms->signToken(grant.expiresAt);
                            // An answer here is the reason for a refusal. It goes back as 502, and
                            // the token isn't handed out.
                            if (const auto refused = rooms->admit(grant.room, kMediaRoomPublishers, token)) {
                                return ServerResponse::error(502, *refused,
                                                             QStringLiteral("RTC_ROOM_REFUSED"));
                            }
                            return ServerResponse::json(
                                200, Json{{"url", rooms->url().toStdString()},
                                          {"room", grant.room.toStdString()},
                                          {"token", token.toStdString()},
                                          {"iceServers", rooms->iceServers(grant.expiresAt, grant.room)}});
                        }));
    server.router().add(
        "POST", roomPath + QStringLiteral("/track"),
        guarded([desk, meetingChanged](const RoomGrant& grant, const Json& body, const QString&) {
            auto& room = desk->room(grant.room);
            const auto self = room.find(grant.identity);
            // Tracks hang on the participant's entry, which joining creates, so there is nothing
            // to attach them to before that.
            if (self == room.end()) {
                return ServerResponse::error(409, QStringLiteral("尚未加入房间"));
            }
            const QString source = QString::fromStdString(body.value("source", ""));
            // Translates the names clients send into those in the list of allowed sources. The
            // participant's tracks stay under the client's name: "screenShare" is checked as
            // "SCREEN_SHARE" but stored as "screenShare".
            static const std::map<QString, QString> grants = {
                {QStringLiteral("microphone"), QStringLiteral("MICROPHONE")},
                {QStringLiteral("camera"), QStringLiteral("CAMERA")},
                {QStringLiteral("screenShare"), QStringLiteral("SCREEN_SHARE")}};
            const auto grantName = grants.find(source);
            if (grantName == grants.end()) {
                return ServerResponse::error(400, QStringLiteral("未知的轨道"));
            }
            // A report without this field counts as taking the track down.
            const bool published = body.value("published", false);
            const auto allowed = desk->publishSources(grant.room, grant.identity);
            // Permission is needed to publish but not to stop. A member who has lost the
            // microphone grant can therefore still withdraw the track.
            if (published && std::find(allowed.begin(), allowed.end(), grantName->second) == allowed.end()) {
                return ServerResponse::error(403, QStringLiteral("没有发布权限"),
                                             QStringLiteral("PUBLISH_DENIED"));
            }
            if (published) {
                // The stored value is the muted flag. A muted track keeps its entry; only
                // unpublishing removes it.
                self->second.tracks[source] = body.value("muted", false);
            } else {
                self->second.tracks.erase(source);
            }
            // A screen share is kept twice, among the participant's tracks and in the meeting's
            // own map, and both have to change together. Published and muted shows as "paused",
            // published and not muted as "live".
            if (source == u"screenShare") {
                if (ServerMeeting* meeting = desk->find(grant.room)) {
                    if (published) {
                        meeting->screenShares[grant.identity] =
                            body.value("muted", false) ? QStringLiteral("paused") : QStringLiteral("live");
                    } else {
                        meeting->screenShares.erase(grant.identity);
                    }
                }
            }
            meetingChanged(grant.room);
            return ServerResponse::json(200, Json{{"ok", true}});
        }));
    server.router().add("POST", roomPath + QStringLiteral("/leave"),
                        guarded([desk, meetingChanged](const RoomGrant& grant, const Json&, const QString&) {
                            auto& room = desk->room(grant.room);
                            // Removes the participant with all their tracks; if they weren't in
                            // the room this does nothing. The meeting's screen-share entry is
                            // separate and has to be cleared as well. The member remains in the
                            // meeting and may join the room again.
                            room.erase(grant.identity);
                            if (ServerMeeting* meeting = desk->find(grant.room)) {
                                meeting->screenShares.erase(grant.identity);
                            }
                            meetingChanged(grant.room);
                            return ServerResponse::json(200, Json{{"ok", true}});
                        }));
}

}  // namespace

namespace {

// Keeps the server's meeting desk and the room service's socket with the
// server, for tests that reach into them.
class DeskHolder : public QObject {
public:
    // The server becomes the parent and deletes the holder with its other children. The socket hub
    // is built from the desk, so the desk must be initialised first.
    DeskHolder(TestServer& server, std::shared_ptr<MeetingDesk> held)
        : QObject(&server), desk(std::move(held)), sockets(server, *desk, this) {
        setObjectName(QString::fromLatin1(kName));
        // Each change the desk reports makes the hub refresh its sockets, which is how members
        // learn of new grants. The callback points at this holder.
        desk->setChangeWatcher([this] { sockets.refresh(); });
    }
    // The route handlers share the desk and may keep it alive after the holder is gone. Clearing
    // the watcher stops a later change from calling into a destroyed hub.
    ~DeskHolder() override { desk->setChangeWatcher({}); }
    // No meta-object of its own: the holder is found by its name.
    static constexpr const char* kName = "meeting-desk";
    // Has to stay declared before sockets: members are built in this order and destroyed in
    // reverse, so the hub never lacks its desk.
    std::shared_ptr<MeetingDesk> desk;
    RoomServiceHub sockets;
};

// The cast is unchecked and rests on the name alone, so no other direct child of the server may
// use it. Throws when the meeting routes were never added.
DeskHolder& holderOf(TestServer& server) {
    auto* holder = static_cast<DeskHolder*>(
        server.findChild<QObject*>(QString::fromLatin1(DeskHolder::kName), Qt::FindDirectChildrenOnly));
    if (holder == nullptr) {
        throw std::logic_error("the server has no meeting routes");
    }
    return *holder;
}

}  // namespace

// The reference holds only as long as the server, which owns the holder behind it.
MeetingDesk& meetingDesk(TestServer& server) {
    return *holderOf(server).desk;
}

RoomServiceHub& roomService(TestServer& server) {
    return holderOf(server).sockets;
}

// One desk goes to all three groups of routes, so a seat bought through one is seen by the join
// check in another. The holder is made first because the socket route needs it.
void addMeetingRoutes(TestServer& server) {
    auto desk = std::make_shared<MeetingDesk>();
    auto* holder = new DeskHolder(server, desk);  // owned by the server
    // The raw pointer stays valid because the holder lives as long as the server that runs this
    // route.
    server.addSocketRoute(
        kRoomPath + QStringLiteral("/socket"),
        [holder](std::unique_ptr<QWebSocket> socket) { holder->sockets.accept(std::move(socket)); });
    addMeetingCallRoutes(server, desk);
    addRoomServiceRoutes(server, desk);
    addMeetingEntitlementRoutes(server, desk);
}

}  // namespace corvena::testserver
