/*
 * Answers the advertising addresses with fixed JSON, or with JSON that echoes parts of the
 * request, and keeps nothing between requests. Each route goes through addSignedInRoute with an
 * answer function, made by a shared helper or written in place. Because nothing is stored, a
 * campaign created here does not appear in the campaign list, and a posted preference does not
 * change the one read back. Requests that the advertising desk passes on are answered here.
 */
#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

const QString kWallet = QStringLiteral("/v1/advertising/wallet");

// The body's text member "<key>" added to the echo of the first capture.
SignedInAnswer echoWithBodyText(const char* idKey, const char* bodyKey) {
    // The lambda stores the two bare pointers, so the keys have to live as long as the route; the
    // callers pass string literals. With the keys "impressionId" and "action", the id "ab1" and
    // the body {"action":"hide"}, the answer is {"impressionId":"ab1","action":"hide"}.
    return [idKey, bodyKey](const ServerRequest& request, const QStringList& captures, const ServerSession&) {
        return Json{{idKey, utf8(captures.value(0))}, {bodyKey, bodyText(request, bodyKey)}};
    };
}

}  // namespace

void addAdvertisingRoutes(TestServer& server) {
    // No campaign to show on any placement.
    for (const QString& prefix :
         {QStringLiteral("/v1/advertising/placement/"), kWallet + QStringLiteral("/placement/")}) {
        // The capture takes one path segment of any characters but a slash, since a placement is
        // addressed by a name and not by an id.
        addSignedInRoute(server, "GET", prefix + QStringLiteral("([^/]+)"),
                         echoAnswer("placement", Json{{"campaign", nullptr}}));
    }
    addSignedInRoute(server, "POST",
                     kWallet + QStringLiteral("/impressions/") + kIdCapture + QStringLiteral("/confirm"),
                     echoAnswer("impressionId", Json{{"confirmed", true}}));
    addSignedInRoute(server, "POST",
                     kWallet + QStringLiteral("/impressions/") + kIdCapture + QStringLiteral("/feedback"),
                     echoWithBodyText("impressionId", "action"));
    addSignedInRoute(server, "POST",
                     QStringLiteral("/v1/advertising/campaigns/") + kIdCapture + QStringLiteral("/feedback"),
                     echoWithBodyText("campaignId", "action"));
    addSignedInRoute(server, "GET", kWallet + QStringLiteral("/preference"),
                     fixedAnswer(Json{{"disabled", false}}));
    addSignedInRoute(server, "POST", kWallet + QStringLiteral("/preference"),
                     [](const ServerRequest& request, const QStringList&, const ServerSession&) {
                         // The posted value is sent straight back, and a body without the member
                         // counts as false.
                         return Json{{"disabled", bodyOf(request).value("disabled", false)}};
                     });
    addSignedInRoute(server, "GET", kWallet, fixedAnswer(Json{{"balanceMinor", "0"}, {"currency", "CNY"}}));
    // The three lists share one empty answer, so a client finds an "items" array to walk through
    // in each.
    for (const char* list : {"/ledger", "/topups", "/campaigns"}) {
        addSignedInRoute(server, "GET", kWallet + QLatin1String(list),
                         fixedAnswer(Json{{"items", Json::array()}}));
    }
    addSignedInRoute(server, "GET", kWallet + QStringLiteral("/topups/") + kIdCapture,
                     echoAnswer("id", Json{{"status", "pending"}}));
    addSignedInRoute(server, "POST", kWallet + QStringLiteral("/campaigns"),
                     [](const ServerRequest& request, const QStringList&, const ServerSession&) {
                         // The campaign is a copy of the whole body, so fields unknown to this
                         // code come back unchanged.
                         Json campaign = bodyOf(request);
                         // The idempotency key belongs to the request and not to the campaign, so
                         // it is taken out of the echo. Erasing a key that is absent from an
                         // object does nothing.
                         campaign.erase("idempotencyKey");
                         // The id and the state are set after the copy and so replace any that the
                         // client sent: a body with "state":"active" still comes back as "draft".
                         campaign["id"] = utf8(ServerState::newId());
                         campaign["state"] = "draft";
                         return campaign;
                     });
    addSignedInRoute(server, "POST",
                     kWallet + QStringLiteral("/campaigns/") + kIdCapture + QStringLiteral("/state"),
                     echoWithBodyText("id", "state"));
    addSignedInRoute(server, "GET",
                     QStringLiteral("/v1/advertising/campaigns/") + kIdCapture + QStringLiteral("/order"),
                     echoAnswer("campaignId", Json{{"status", "unpaid"}}));
}

}  // namespace corvena::testserver
