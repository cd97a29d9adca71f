/*
 * Registers signed-in answers under /v1/membership that need no stored data: the reads give set
 * bodies, and the two routes that create something make up an id and keep nothing. No handler here
 * touches the server's state, so one request does not affect the next. addPaymentRoutes registers
 * several of the same paths, so the order in which the two functions run decides which answer a
 * client gets.
 */
#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "test_server.h"

namespace corvena::testserver {

void addMembershipRoutes(TestServer& server) {
    const QString base = QStringLiteral("/v1/membership");
    // An object whose "items" is an empty array, so clients can loop over it without a null check.
    const Json noItems = {{"items", Json::array()}};
    addSignedInRoute(server, "GET", base + QStringLiteral("/current"), fixedAnswer(Json{{"tier", nullptr}}));
    addSignedInRoute(server, "GET", base + QStringLiteral("/catalog"),
                     fixedAnswer(Json{{"tiers", Json::array()}}));
    addSignedInRoute(server, "GET", base + QStringLiteral("/orders"), fixedAnswer(noItems));
    addSignedInRoute(server, "GET", base + QStringLiteral("/orders/") + kIdCapture,
                     echoAnswer("id", Json{{"status", "pending"}}));
    // The lambda captures nothing and stores nothing: the id is new on each call, tierId and
    // method come back from the body, and the order list above stays empty afterwards.
    addSignedInRoute(server, "POST", base + QStringLiteral("/orders"),
                     [](const ServerRequest& request, const QStringList&, const ServerSession&) {
                         return Json{{"id", utf8(ServerState::newId())},
                                     {"tierId", bodyText(request, "tierId")},
                                     {"method", bodyText(request, "method")},
                                     {"status", "pending"}};
                     });
    addSignedInRoute(server, "POST",
                     base + QStringLiteral("/orders/") + kIdCapture + QStringLiteral("/cancel"),
                     echoAnswer("id", Json{{"status", "cancelled"}}));
    addSignedInRoute(server, "GET", base + QStringLiteral("/users/") + kIdCapture,
                     echoAnswer("userId", Json{{"badge", nullptr}}));
    addSignedInRoute(server, "GET", base + QStringLiteral("/enterprise-plans/mine"), fixedAnswer(noItems));
    addSignedInRoute(server, "GET", base + QStringLiteral("/enterprise-inquiries/mine"),
                     fixedAnswer(noItems));
    // As with orders, the new inquiry does not show up in /enterprise-inquiries/mine, which has a
    // fixed empty list.
    addSignedInRoute(server, "POST", base + QStringLiteral("/enterprise-inquiries"),
                     [](const ServerRequest&, const QStringList&, const ServerSession&) {
                         return Json{{"id", utf8(ServerState::newId())}, {"status", "submitted"}};
                     });
    addSignedInRoute(server, "GET", base + QStringLiteral("/meeting-quota"),
                     fixedAnswer(Json{{"remainingMinutes", 0}}));
}

}  // namespace corvena::testserver
