/*
 * Answers what membership and meeting quota the signed-in user has, and sells meeting video hours
 * for coins. The two reads pass the session's user id to the server state and return its JSON
 * unchanged. The purchase goes through the session check, then the body check, then the state,
 * which signals a refusal by throwing.
 */
#include <stdexcept>

#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "test_server.h"

namespace corvena::testserver {

void addMeRoutes(TestServer& server) {
    const QString base = QStringLiteral("/v1/membership");
    addSignedInRoute(server, "GET", base + QStringLiteral("/current"),
                     [&server](const ServerRequest&, const QStringList&, const ServerSession& session) {
                         return server.state().membershipCurrent(session.userId);
                     });
    addSignedInRoute(server, "GET", base + QStringLiteral("/meeting-quota"),
                     [&server](const ServerRequest&, const QStringList&, const ServerSession& session) {
                         return server.state().meetingQuotaJson(session.userId);
                     });
    // Priced in coins, once per idempotency key.
    server.router().add(
        "POST", base + QStringLiteral("/meeting-video/purchase"),
        [&server](const ServerRequest& request, const QStringList&) {
            const auto session = server.authenticate(request);
            if (!session) {
                return ServerResponse::error(401, QStringLiteral("登录已过期"),
                                             QStringLiteral("UNAUTHORIZED"));
            }
            const Json body = bodyOf(request);
            const auto hours = body.find("hours");
            const QString key = QString::fromStdString(bodyText(request, "idempotencyKey"));
            // The order matters: the iterator is read only once the field is known to exist, and
            // converted only once it is known to be an integer. Both 1 and 100 are accepted, while
            // 0, 101 and 2.5 are refused.
            if (key.isEmpty() || hours == body.end() || !hours->is_number_integer() ||
                hours->get<int>() < 1 || hours->get<int>() > 100) {
                return ServerResponse::error(400, QStringLiteral("购买参数无效"));
            }
            try {
                return ServerResponse::json(
                    200, server.state().purchaseMeetingVideo(session->userId, hours->get<int>(), key));
            } catch (const std::invalid_argument& refused) {
                // The exception's own text becomes the message the client sees, so it must be
                // UTF-8 and fit to show. Other exception types are not caught here.
                return ServerResponse::error(402, QString::fromUtf8(refused.what()),
                                             QStringLiteral("INSUFFICIENT_COINS"));
            }
        });
}

}  // namespace corvena::testserver
