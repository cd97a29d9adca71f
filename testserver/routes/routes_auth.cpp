/*
 * Answers a client's presence heartbeat and its question about who is signed in. Both routes
 * resolve the session from the request first and answer 401 with the same code when that fails, so
 * a client can handle an expired login in one place.
 */
#include "routes/routes.h"
#include "test_server.h"

namespace corvena::testserver {

void addAuthRoutes(TestServer& server) {
    // Presence heartbeat of a signed-in client.
    server.router().add(
        "POST", QStringLiteral("/v1/auth/heartbeat"),
        [&server](const ServerRequest& request, const QStringList&) {
            const auto session = server.authenticate(request);
            if (!session) {
                return ServerResponse::error(401, QStringLiteral("登录已过期"),
                                             QStringLiteral("UNAUTHORIZED"));
            }
            return ServerResponse::json(200, Json{{"ok", true}, {"serverTime", server.nowMillis()}});
        });

    server.router().add("GET", QStringLiteral("/v1/auth/me"),
                        [&server](const ServerRequest& request, const QStringList&) {
                            const auto session = server.authenticate(request);
                            // The user is looked up only when there is a session. A missing
                            // session and a session whose user the state does not hold both leave
                            // this empty, and so share the 401 below.
                            const auto user = session ? server.state().user(session->userId) : std::nullopt;
                            if (!user) {
                                return ServerResponse::error(401, QStringLiteral("登录已过期"),
                                                             QStringLiteral("UNAUTHORIZED"));
                            }
                            return ServerResponse::json(200, toJson(*user));
                        });
}

}  // namespace corvena::testserver
