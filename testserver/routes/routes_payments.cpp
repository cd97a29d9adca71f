#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "test_server.h"

namespace corvena::testserver {

// Membership badges and the tier catalogue from the server's state. Added before the
// membership routes, so these answer their paths.
void addPaymentRoutes(TestServer& server) {
    const QString base = QStringLiteral("/v1/membership");
    addSignedInRoute(server, "GET", base + QStringLiteral("/catalog"),
                     [&server](const ServerRequest&, const QStringList&, const ServerSession&) {
                         return Json{{"tiers", server.state().membershipCatalog()}};
                     });
    addSignedInRoute(server, "GET", base + QStringLiteral("/users/") + kIdCapture,
                     [&server](const ServerRequest&, const QStringList& captures, const ServerSession&) {
                         return server.state().membershipBadge(captures.value(0));
                     });
}

}  // namespace corvena::testserver
