/*
 * Registers the routes that act on a running meeting and the search over its participants.
 * Requests first pass one wrapper that checks the session, looks the meeting up in the shared desk
 * and confirms chat membership; the handler then gets both resolved. The handlers that change
 * something end in one helper, which either returns the refusal or pushes the new state to the
 * chat and returns it to the caller. The participant search only reads: it filters and pages the
 * JSON the desk builds for the caller. The routes capture the server by reference, so it must
 * outlive them.
 */
#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "server_state.h"
#include "server_state_meetings.h"
#include "test_server.h"

// What members and hosts do inside a running meeting: hands, invitations to
// speak, the host's switches and moderation, screen-share registration, the
// member's own media report and the participant search.
namespace corvena::testserver {

namespace {

const QString kCall = QStringLiteral("/v1/calls/") + kIdCapture;

using Handler = std::function<ServerResponse(const ServerRequest&, ServerMeeting&, const ServerSession&)>;

// A route on a meeting the caller's chat holds; other calls pass on.
void addMeetingRoute(TestServer& server, const std::shared_ptr<MeetingDesk>& desk, const QByteArray& method,
                     const QString& path, Handler handler) {
    server.router().add(method, path,
                        [&server, desk, handler = std::move(handler)](const ServerRequest& request,
                                                                      const QStringList& captures) {
                            // The session comes first, so a caller without one gets 401 even for
                            // an id the desk doesn't know.
                            const auto session = server.authenticate(request);
                            if (!session) {
                                return ServerResponse::error(401, QStringLiteral("登录已过期"),
                                                             QStringLiteral("UNAUTHORIZED"));
                            }
                            ServerMeeting* meeting = desk->find(captures[0]);
                            const ServerChat* chat =
                                meeting != nullptr ? server.state().chat(meeting->chatId) : nullptr;
                            // An unknown id, a vanished chat and a non-member all end the same
                            // way, so another route on the same path can still take the request.
                            if (chat == nullptr || !chat->hasMember(session->userId)) {
                                return Router::passOn();
                            }
                            return handler(request, *meeting, *session);
                        });
}

void publish(TestServer& server, const MeetingDesk& desk, const ServerMeeting& meeting) {
    const ServerChat* chat = server.state().chat(meeting.chatId);
    if (chat == nullptr) {
        return;
    }
    // The payload is built per recipient because the desk's JSON depends on who is looking at the
    // meeting.
    server.realtime().publish(chat->memberIds, QStringLiteral("call.changed"), [&](const QString& userId) {
        return Json{{"callId", meeting.id.toStdString()},
                    {"call", desk.toJson(meeting, userId, server.state())}};
    });
}

// Callers apply their change before calling this. A refusal, a status with its message, returns
// before anything is published, so the chat hears of accepted changes alone.
ServerResponse answer(TestServer& server, MeetingDesk& desk, ServerMeeting& meeting, const QString& userId,
                      const std::optional<std::pair<int, QString>>& refusal) {
    if (refusal) {
        return ServerResponse::error(refusal->first, refusal->second);
    }
    publish(server, desk, meeting);
    return ServerResponse::json(200, desk.toJson(meeting, userId, server.state()));
}

// Case-insensitive substring search: "LI" finds "Alice", because "li" occurs in "alice". An empty
// query would match everyone.
bool matches(const ServerUser& user, const QString& query) {
    const QString needle = query.toLower();
    return user.displayName.toLower().contains(needle) || user.handle.toLower().contains(needle);
}

}  // namespace

void addMeetingActionRoutes(TestServer& server, const std::shared_ptr<MeetingDesk>& desk) {
    addMeetingRoute(
        server, desk, "POST", kCall + QStringLiteral("/meeting-action"),
        [&server, desk](const ServerRequest& request, ServerMeeting& meeting, const ServerSession& session) {
            const Json body = bodyOf(request);
            const QString action = QString::fromStdString(bodyText(request, "action"));
            const auto refusal = desk->act(meeting, session.userId, action, body);
            return answer(server, *desk, meeting, session.userId, refusal);
        });
    addMeetingRoute(
        server, desk, "POST", kCall + QStringLiteral("/speak-invitation"),
        [&server, desk](const ServerRequest& request, ServerMeeting& meeting, const ServerSession& session) {
            const QString decision = QString::fromStdString(bodyText(request, "decision"));
            const auto refusal = desk->answerInvitation(meeting, session.userId, decision);
            return answer(server, *desk, meeting, session.userId, refusal);
        });
    addMeetingRoute(
        server, desk, "POST", kCall + QStringLiteral("/media"),
        [&server, desk](const ServerRequest& request, ServerMeeting& meeting, const ServerSession& session) {
            if (!meeting.running() || !meeting.joined(session.userId)) {
                return ServerResponse::error(409, QStringLiteral("你不在会议中"));
            }
            const Json body = bodyOf(request);
            const bool host = session.userId == meeting.hostId;
            // The host may speak without being listed in speakers.
            const bool speaks = host || meeting.speakers.contains(session.userId);
            const bool microphone = body.value("microphoneEnabled", false);
            const bool camera = body.value("cameraEnabled", false);
            // Reporting both devices off skips this check and the next, so a member who has lost
            // the right to speak can still report silence.
            if ((microphone || camera) && !speaks) {
                return ServerResponse::error(403, QStringLiteral("您暂未被邀请上麦"));
            }
            // The switch holds back microphones of members other than the host; a speaker's camera
            // alone still passes.
            if (microphone && !host && meeting.allMicrophonesDisabled) {
                return ServerResponse::error(403, QStringLiteral("主持人已开启全员禁麦"));
            }
            // Stored as camera first, then microphone. Both this and the revision change before
            // the answer is built from the meeting.
            meeting.reportedMedia[session.userId] = {camera, microphone};
            ++meeting.revision;
            return answer(server, *desk, meeting, session.userId, std::nullopt);
        });
    addMeetingRoute(
        server, desk, "GET", kCall + QStringLiteral("/participants"),
        [&server, desk](const ServerRequest& request, ServerMeeting& meeting, const ServerSession& session) {
            const QString query = request.queryValue(QStringLiteral("q")).value_or(QString()).trimmed();
            // A missing limit means 60. Text that isn't a number parses to 0 and is raised to 1,
            // and 500 is cut to 200.
            const int limit = std::clamp(
                request.queryValue(QStringLiteral("limit")).value_or(QStringLiteral("60")).toInt(), 1, 200);
            const int offset = std::max(
                0, request.queryValue(QStringLiteral("offset")).value_or(QStringLiteral("0")).toInt());
            const Json all = desk->toJson(meeting, session.userId, server.state())["participants"];
            Json items = Json::array();
            int matched = 0;
            for (const auto& entry : all) {
                const auto user = server.state().user(QString::fromStdString(entry.value("userId", "")));
                // An entry whose user can't be found stays in an unfiltered list but drops out
                // once there is a query.
                if (!query.isEmpty() && (!user || !matches(*user, query))) {
                    continue;
                }
                // The counter moves on for each match, also outside the page, so it ends as the
                // total. With offset 2, limit 2 and five matches, indexes 2 and 3 are returned and
                // the total is 5.
                if (matched++ >= offset && static_cast<int>(items.size()) < limit) {
                    items.push_back(entry);
                }
            }
            return ServerResponse::json(200, Json{{"items", items}, {"total", matched}});
        });
}

}  // namespace corvena::testserver
