#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

// An inbox that holds nothing yet.
Json emptyInbox() {
    return Json{{"items", Json::array()},
                {"state", Json{{"latestSequence", "0"}, {"revision", "0"}, {"unreadCount", 0}}}};
}

}  // namespace

void addNotificationRoutes(TestServer& server) {
    addSignedInRoute(server, "GET", QStringLiteral("/v1/notifications"), fixedAnswer(emptyInbox()));
    addSignedInRoute(server, "GET", QStringLiteral("/v1/notifications/state"),
                     fixedAnswer(emptyInbox()["state"]));
    addSignedInRoute(server, "POST", QStringLiteral("/v1/notifications/read"), fixedAnswer(emptyInbox()));
    addSignedInRoute(
        server, "POST",
        QStringLiteral("/v1/notifications/posts/") + kIdCapture + QStringLiteral("/read-observed"),
        fixedAnswer(emptyInbox()));
}

}  // namespace corvena::testserver
