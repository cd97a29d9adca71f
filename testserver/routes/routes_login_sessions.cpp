// The login devices of the signed-in user: every live session of the account,
// signing out one of them and all but the current one.
#include <QUuid>

#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

// A stable id for a bearer token, so a login device can be named without its secret.
QString sessionIdOf(const QString& token) {
    // A version 5 UUID is computed from its input, so the same token gives the same id each time
    // and no id needs storing. The DELETE route relies on this: it recomputes the id of each held
    // session to find the one named in its path.
    return QUuid::createUuidV5(QUuid(), token).toString(QUuid::WithoutBraces);
}

Json sessionJson(const ServerSession& session, bool current) {
    Json json{{"id", utf8(sessionIdOf(session.token))}, {"current", current}};
    for (const auto& [key, value] : session.device) {
        json[key] = value;
    }
    // Only the caller's own session gets the present time as a fallback, since it is in use right
    // now; another session without the field is listed without it.
    if (current && !json.contains("last_seen_at")) {
        json["last_seen_at"] = utf8(nowIso());
    }
    return json;
}

ServerResponse signedOut() {
    return ServerResponse::error(401, QStringLiteral("登录已过期"), QStringLiteral("UNAUTHORIZED"));
}

}  // namespace

// The handlers keep a reference to the server, so it must outlive its routes.
void addLoginSessionRoutes(TestServer& server) {
    addSignedInRoute(server, "GET", QStringLiteral("/v1/auth/sessions"),
                     [&server](const ServerRequest&, const QStringList&, const ServerSession& session) {
                         Json items = Json::array();
                         for (const ServerSession& held : server.state().sessionsOf(session.userId)) {
                             items.push_back(sessionJson(held, held.token == session.token));
                         }
                         return Json{{"items", items}};
                     });
    server.router().add(
        "DELETE", QStringLiteral("/v1/auth/sessions/") + kIdCapture,
        [&server](const ServerRequest& request, const QStringList& ids) {
            const auto session = server.authenticate(request);
            if (!session) {
                return signedOut();
            }
            for (const ServerSession& held : server.state().sessionsOf(session->userId)) {
                // Case is ignored, so an id sent back in upper case still finds its session.
                if (sessionIdOf(held.token).compare(ids[0], Qt::CaseInsensitive) == 0) {
                    // The caller's own session is refused before anything is revoked, so this
                    // route cannot sign out the device that calls it.
                    if (held.token == session->token) {
                        return ServerResponse::error(400, QStringLiteral("不能在这里下线当前设备"));
                    }
                    server.state().revokeSession(held.token);
                    return ServerResponse::json(200, Json{{"sessionId", utf8(ids[0])}, {"revoked", true}});
                }
            }
            return ServerResponse::error(404, QStringLiteral("登录设备不存在"), QStringLiteral("NOT_FOUND"));
        });
    addSignedInRoute(server, "POST", QStringLiteral("/v1/auth/sessions/revoke-others"),
                     [&server](const ServerRequest&, const QStringList&, const ServerSession& session) {
                         // Counted before the revocation, because afterwards the other sessions
                         // are gone. The current one is subtracted below: with three sessions
                         // held, the answer says 2.
                         const auto before = server.state().sessionsOf(session.userId).size();
                         server.state().revokeOtherSessions(session.userId, session.token);
                         return Json{{"revoked", static_cast<int>(before) - 1}};
                     });
}

}  // namespace corvena::testserver
