/*
 * Answers the coin, ecosystem, redemption, post-boost and splash telemetry endpoints with canned
 * or echoed JSON, so a client can walk through these flows without a real backend. Nothing is kept
 * between requests: an order created by POST does not show up in the order list, and a later
 * lookup does not remember it. State therefore comes from which route was called, for example
 * pending on lookup and cancelled on cancel.
 */
#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "test_server.h"

namespace corvena::testserver {

void addCoinRoutes(TestServer& server) {
    const Json noItems = {{"items", Json::array()}};
    addSignedInRoute(server, "GET", QStringLiteral("/v1/coins/config"),
                     fixedAnswer(Json{{"enabled", true}, {"packages", Json::array()}}));
    addSignedInRoute(server, "GET", QStringLiteral("/v1/coins/orders"), fixedAnswer(noItems));
    addSignedInRoute(server, "GET", QStringLiteral("/v1/coins/orders/") + kIdCapture,
                     echoAnswer("id", Json{{"status", "pending"}}));
    // The order as asked, amounts untouched, with its id and state.
    addSignedInRoute(server, "POST", QStringLiteral("/v1/coins/orders"),
                     [](const ServerRequest& request, const QStringList&, const ServerSession&) {
                         // The reply starts as a copy of the body, so fields this server does not
                         // know come back unchanged. The id and status are written last and
                         // therefore win over values the client sent under those names.
                         Json order = bodyOf(request);
                         order.erase("idempotencyKey");
                         order["id"] = utf8(ServerState::newId());
                         order["status"] = "pending";
                         return order;
                     });
    addSignedInRoute(server, "POST",
                     QStringLiteral("/v1/coins/orders/") + kIdCapture + QStringLiteral("/cancel"),
                     echoAnswer("id", Json{{"status", "cancelled"}}));
    addSignedInRoute(server, "GET", QStringLiteral("/v1/ecosystem/history"), fixedAnswer(noItems));
    addSignedInRoute(server, "POST", QStringLiteral("/v1/ecosystem/sessions"),
                     [](const ServerRequest&, const QStringList&, const ServerSession&) {
                         return Json{{"id", utf8(ServerState::newId())}, {"status", "started"}};
                     });
    addSignedInRoute(server, "POST",
                     QStringLiteral("/v1/ecosystem/sessions/") + kIdCapture + QStringLiteral("/cancel"),
                     echoAnswer("id", Json{{"status", "cancelled"}}));
    addSignedInRoute(server, "GET", QStringLiteral("/v1/rewards/redemptions/orders"), fixedAnswer(noItems));

    addSignedInRoute(server, "GET", QStringLiteral("/v1/post-boost/") + kIdCapture,
                     echoAnswer("postId", Json{{"active", false}}));
    addSignedInRoute(server, "POST",
                     QStringLiteral("/v1/post-boost/") + kIdCapture + QStringLiteral("/quote"),
                     [](const ServerRequest& request, const QStringList& ids, const ServerSession&) {
                         Json quote = bodyOf(request);
                         quote["postId"] = utf8(ids[0]);
                         // The price is a string, unlike a plain JSON number, so a client must
                         // parse it as text.
                         quote["priceMinor"] = "0";
                         return quote;
                     });
    addSignedInRoute(
        server, "POST", QStringLiteral("/v1/post-boost/") + kIdCapture + QStringLiteral("/purchase"),
        [](const ServerRequest&, const QStringList& ids, const ServerSession&) {
            // The body is not read here, and each purchase gets a new order id, even when the same
            // post is bought twice.
            return Json{
                {"orderId", utf8(ServerState::newId())}, {"postId", utf8(ids[0])}, {"status", "paid"}};
        });
    addSignedInRoute(server, "GET", QStringLiteral("/v1/post-boost/orders/") + kIdCapture,
                     echoAnswer("id", Json{{"status", "paid"}}));

    addSignedInRoute(
        server, "POST", QStringLiteral("/v1/telemetry/splash/batch"),
        [](const ServerRequest& request, const QStringList&, const ServerSession&) {
            const Json body = bodyOf(request);
            const auto events = body.find("events");
            // The end check must come before the iterator is used. Three entries in events give
            // accepted 3; a missing or non-array events gives 0.
            return Json{{"accepted", events != body.end() && events->is_array() ? events->size() : 0}};
        });
}

}  // namespace corvena::testserver
