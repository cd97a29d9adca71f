/*
 * Shows what a running meeting offers in seats and time, and sells its host more seats for coins.
 * Both routes share a wrapper that finds the meeting, then checks session, chat membership and
 * that the meeting still runs. A purchase takes coins from the host's quota in the server state
 * and adds seats to the meeting itself. The seat limit is worked out from both places on each
 * call, so a purchase counts at once, also for the join check in the meeting routes.
 */
#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "server_state.h"
#include "server_state_meetings.h"
#include "test_server.h"

// What one running meeting is entitled to, and its seats bought with the
// host's meeting coins, once per idempotency key.
namespace corvena::testserver {

namespace {

const QString kCall = QStringLiteral("/v1/calls/") + kIdCapture;

// A purchase names its package by size alone, so no two packages may share a size.
struct SeatPackage {
    qint64 size;
    qint64 costCoins;
};
// The offered options and the purchase check read this same table, which keeps them in step.
constexpr SeatPackage kPackages[] = {{50, 300}, {100, 500}, {200, 900}};

using Handler = std::function<ServerResponse(const ServerRequest&, ServerMeeting&, const QString& userId)>;

// A route of a running meeting whose chat the caller belongs to; other calls pass on.
void addMeetingRoute(TestServer& server, const std::shared_ptr<MeetingDesk>& desk, const QByteArray& method,
                     const QString& path, Handler handler) {
    server.router().add(method, path,
                        [&server, desk, handler](const ServerRequest& request, const QStringList& ids) {
                            // Starting a meeting lowercases its call id, so the id in the path is
                            // lowercased too before the lookup.
                            ServerMeeting* meeting = desk->find(ids[0].toLower());
                            // This comes before the session check, so a call that isn't a meeting
                            // moves on whatever its session. From here on each failed check gives
                            // a final answer.
                            if (meeting == nullptr) {
                                return Router::passOn();
                            }
                            const auto session = server.authenticate(request);
                            if (!session) {
                                return ServerResponse::error(401, QStringLiteral("登录已过期"),
                                                             QStringLiteral("UNAUTHORIZED"));
                            }
                            const ServerChat* chat = server.state().chat(meeting->chatId);
                            if (chat == nullptr || !chat->hasMember(session->userId)) {
                                return ServerResponse::error(403, QStringLiteral("你不是该群成员"));
                            }
                            // Handlers can rely on a running meeting; even reading the
                            // entitlements of an ended one gives 409.
                            if (!meeting->running()) {
                                return ServerResponse::error(409, QStringLiteral("会议已结束"));
                            }
                            return handler(request, *meeting, session->userId);
                        });
}

// Two people's data meet here: the times, tier and coin balance come from the asking user's quota,
// while maxParticipants rests on the host's. Members of one meeting can therefore see different
// balances but the same seat limit. The balance travels as text, unlike the package prices.
Json entitlementsJson(const ServerMeeting& meeting, const QString& userId, const ServerState& state) {
    const Json quota = state.meetingQuotaJson(userId);
    Json options = Json::array();
    for (const SeatPackage& package : kPackages) {
        options.push_back(Json{{"size", package.size}, {"costCoins", package.costCoins}});
    }
    return Json{{"callId", meeting.id.toStdString()},
                {"participantCount", static_cast<qint64>(meeting.participantIds.size())},
                {"maxParticipants", meetingSeatLimit(meeting, state)},
                {"capacityOptions", options},
                {"canManage", userId == meeting.hostId},
                {"tierName", quota.value("tierName", "会员")},
                {"remainingSeconds", quota.value("remainingSeconds", 0)},
                {"includedSeconds", quota.value("includedSeconds", 0)},
                {"usedSeconds", quota.value("usedSeconds", 0)},
                {"purchasedSeconds", quota.value("purchasedSeconds", 0)},
                {"videoQuotaUnlimited", false},
                {"videoQualityLabel", "标清（省流）"},
                {"videoQualityMultiplier", 1},
                {"extraHourCoins", ServerState::kMeetingHourCoins},
                {"videoPerPersonCoins", ServerState::kMeetingHourCoins},
                {"coinBalance", quota.value("coinBalance", "0")}};
}

}  // namespace

qint64 meetingSeatLimit(const ServerMeeting& meeting, const ServerState& state) {
    // A host's limit of 100 and one bought package of 50 give 150. Without a participantLimit the
    // bought seats alone count. The qint64 default also sets the type the JSON value is read as.
    return state.meetingQuotaJson(meeting.hostId).value("participantLimit", qint64(0)) + meeting.extraSeats;
}

// The record of purchases lives in memory, held by the purchase handler, and is gone when that
// handler is.
void addMeetingEntitlementRoutes(TestServer& server, const std::shared_ptr<MeetingDesk>& desk) {
    // (user, key) -> the answer it got.
    auto purchases = std::make_shared<std::map<std::pair<QString, QString>, Json>>();
    addMeetingRoute(server, desk, "GET", kCall + QStringLiteral("/entitlements"),
                    [&server](const ServerRequest&, ServerMeeting& meeting, const QString& userId) {
                        return ServerResponse::json(200, entitlementsJson(meeting, userId, server.state()));
                    });
    addMeetingRoute(
        server, desk, "POST", kCall + QStringLiteral("/entitlements/purchase"),
        [&server, purchases](const ServerRequest& request, ServerMeeting& meeting, const QString& userId) {
            const QString key = QString::fromStdString(bodyText(request, "idempotencyKey"));
            // Looked up before the host and balance checks, so a repeated request gets its first
            // answer back and pays nothing more. The user is part of the key, so two users may
            // pick the same one. An empty key never counts as a repeat.
            if (const auto seen = purchases->find({userId, key});
                !key.isEmpty() && seen != purchases->end()) {
                return ServerResponse::json(200, seen->second);
            }
            if (userId != meeting.hostId) {
                return ServerResponse::error(403, QStringLiteral("仅主持人可购买本场权益"));
            }
            const Json body = bodyOf(request);
            const auto size = body.find("size");
            const SeatPackage* package = nullptr;
            for (const SeatPackage& offered : kPackages) {
                // The size must be a JSON integer: "50" as text or 50.0 leaves no package chosen
                // and ends in 400.
                if (size != body.end() && size->is_number_integer() && size->get<qint64>() == offered.size) {
                    package = &offered;
                }
            }
            if (key.isEmpty() || package == nullptr) {
                return ServerResponse::error(400, QStringLiteral("购买参数无效"));
            }
            ServerState::MeetingQuota quota = server.state().meetingQuota(userId);
            // Refusals aren't recorded, so the same key can be tried again once there are enough
            // coins.
            if (quota.coins < package->costCoins) {
                return ServerResponse::error(402, QStringLiteral("金币不足"),
                                             QStringLiteral("INSUFFICIENT_COINS"));
            }
            // The quota is a local copy until it is written back. With 700 coins, the package of
            // 100 seats leaves 200.
            quota.coins -= package->costCoins;
            server.state().setMeetingQuota(userId, quota);
            // Seats are added before the answer is built, so its maxParticipants includes them. A
            // replayed answer keeps the figure from this moment.
            meeting.extraSeats += package->size;
            Json answer{{"callId", meeting.id.toStdString()},
                        {"size", package->size},
                        {"idempotencyKey", key.toStdString()},
                        {"costCoins", package->costCoins},
                        {"maxParticipants", meetingSeatLimit(meeting, server.state())}};
            (*purchases)[{userId, key}] = answer;
            return ServerResponse::json(200, answer);
        });
}

}  // namespace corvena::testserver
