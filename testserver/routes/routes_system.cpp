/*
 * Answers three GET requests without asking for a signed-in session: a health check, the list of
 * API endpoints and the public transport key. The last two handlers hold the server by reference
 * and read it when a request arrives, so the server must outlive its routes.
 */
#include "routes/routes.h"
#include "test_server.h"

namespace corvena::testserver {

void addSystemRoutes(TestServer& server) {
    server.router().add("GET", QStringLiteral("/health"), [](const ServerRequest&, const QStringList&) {
        return ServerResponse::json(200, Json{{"status", "ok"}});
    });

    server.router().add("GET", QStringLiteral("/v1/app/api-endpoints"),
                        [&server](const ServerRequest&, const QStringList&) {
                            return ServerResponse::json(200, server.apiEndpoints());
                        });

    // The public key for sealed requests of this origin; valid for an hour.
    server.router().add("GET", QStringLiteral("/v1/security/transport"),
                        [&server](const ServerRequest&, const QStringList&) {
                            // Read once for both fields, so expiresAt minus serverTime is exactly
                            // 3600000 ms.
                            const qint64 now = server.nowMillis();
                            return ServerResponse::json(200, Json{{"version", 1},
                                                                  {"jwk", server.transportKey().publicJwk()},
                                                                  {"expiresAt", now + 3600 * 1000},
                                                                  {"serverTime", now}});
                        });
}

}  // namespace corvena::testserver
