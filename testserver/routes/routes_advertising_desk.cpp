// The advertising desk's routes: the ad preference, advertisers' ads by
// placement under impression tickets, confirmations that charge the
// advertiser's campaign, and feedback. Anything the desk does not hold goes on
// to the plain advertising routes.
#include "advertiser_wallet.h"
#include "advertising_desk.h"
#include "router.h"
#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

using DeskHandler = std::function<ServerResponse(AdvertisingDesk&, const ServerRequest&, const QStringList&,
                                                 const ServerSession&)>;

// Registers one route of the desk behind a sign-in check, so that the handlers receive a resolved
// session. A handler can still decline the request by returning Router::passOn().
void addDeskRoute(TestServer& server, const QByteArray& method, const QString& path, DeskHandler handler) {
    // The server is held by reference and must outlive the route; the handler is copied into it.
    server.router().add(method, path,
                        [&server, handler](const ServerRequest& request, const QStringList& captures) {
                            const auto session = server.authenticate(request);
                            if (!session) {
                                return ServerResponse::error(401, QStringLiteral("登录已过期"),
                                                             QStringLiteral("UNAUTHORIZED"));
                            }
                            return handler(AdvertisingDesk::of(server), request, captures, *session);
                        });
}

}  // namespace

void addAdvertisingDeskRoutes(TestServer& server) {
    const QString wallet = QStringLiteral("/v1/advertising/wallet");
    addDeskRoute(
        server, "GET", wallet + QStringLiteral("/preference"),
        [](AdvertisingDesk& desk, const ServerRequest&, const QStringList&, const ServerSession& session) {
            // The preference is kept as membership in a set: a user who has not chosen anything is
            // absent and reads as not disabled.
            return ServerResponse::json(200, Json{{"disabled", desk.disabledUsers.contains(session.userId)}});
        });
    addDeskRoute(server, "POST", wallet + QStringLiteral("/preference"),
                 [](AdvertisingDesk& desk, const ServerRequest& request, const QStringList&,
                    const ServerSession& session) {
                     // A body without the member counts as false, so an empty object switches the
                     // ads back on.
                     const bool disabled = bodyOf(request).value("disabled", false);
                     // Both branches can be repeated without harm: inserting a user who is already
                     // there, or erasing one who is not, leaves the set as it was.
                     if (disabled) {
                         desk.disabledUsers.insert(session.userId);
                     } else {
                         desk.disabledUsers.erase(session.userId);
                     }
                     return ServerResponse::json(200, Json{{"disabled", disabled}});
                 });
    addDeskRoute(server, "GET", wallet + QStringLiteral("/placement/([^/]+)"),
                 [](AdvertisingDesk& desk, const ServerRequest&, const QStringList& captures,
                    const ServerSession& session) {
                     const AdvertisingDesk::Ad* ad = desk.adFor(captures.value(0));
                     // Two cases share one way out: no ad for the placement, and a user who has
                     // switched ads off. Passing on lets the plain route answer with a null
                     // campaign, so the client gets a normal 200 and not an error.
                     if (ad == nullptr || desk.disabledUsers.contains(session.userId)) {
                         return Router::passOn();
                     }
                     // show is called only after both checks, so a user with ads disabled does not
                     // reach it.
                     return ServerResponse::json(200, Json{{"placement", captures.value(0).toStdString()},
                                                           {"ad", desk.show(*ad, session.userId)}});
                 });
    addDeskRoute(
        server, "POST", wallet + QStringLiteral("/impressions/") + kIdCapture + QStringLiteral("/confirm"),
        [&server](AdvertisingDesk& desk, const ServerRequest&, const QStringList& ids,
                  const ServerSession& session) {
            // Tickets are looked up in lower case, whatever the spelling in the address. The
            // iterator is used below to change the ticket in place.
            const auto ticket = desk.tickets.find(ids[0].toLower());
            if (ticket == desk.tickets.end()) {
                // An impression unknown to the desk is left to the plain route, which confirms it
                // without charging anyone.
                return Router::passOn();
            }
            // A ticket belongs to the user it names. Someone else's confirmation is refused before
            // the counter or the charge is touched.
            if (ticket->second.userId != session.userId) {
                return ServerResponse::error(404, QStringLiteral("曝光记录不存在"));
            }
            // A repeated confirmation (an answer lost on the way) is not charged again.
            ++ticket->second.confirmations;
            // The flag stores the result of the charge, not the attempt. If chargeImpression
            // returns false, the next confirmation tries again; once it has returned true, later
            // ones skip it. Two confirmations with a successful first charge leave confirmations
            // at 2 after one charge.
            if (!ticket->second.charged) {
                ticket->second.charged = AdvertiserWallet::of(server).chargeImpression(ticket->second.adId);
            }
            // The confirmation succeeds even when nothing was charged; "charged" tells the two
            // cases apart.
            return ServerResponse::json(200, Json{{"impressionId", ids[0].toStdString()},
                                                  {"confirmed", true},
                                                  {"charged", ticket->second.charged}});
        });
    // Feedback arrives under an impression id or under a campaign id, and one handler serves both
    // addresses.
    for (const QString& prefix :
         {wallet + QStringLiteral("/impressions/"), QStringLiteral("/v1/advertising/campaigns/")}) {
        addDeskRoute(server, "POST", prefix + kIdCapture + QStringLiteral("/feedback"),
                     [&server](AdvertisingDesk& desk, const ServerRequest& request, const QStringList& ids,
                               const ServerSession&) {
                         const QString action = QString::fromStdString(bodyText(request, "action"));
                         // The feedback is recorded before the ticket lookup, so actions on ids
                         // without a ticket are kept as well.
                         desk.feedback.emplace_back(ids[0].toLower(), action);
                         const auto ticket = desk.tickets.find(ids[0].toLower());
                         // A click is counted when the id is that of a ticket, because the ticket
                         // supplies the ad to count it for. Other actions are just recorded.
                         if (action == u"click" && ticket != desk.tickets.end()) {
                             AdvertiserWallet::of(server).countClick(ticket->second.adId);
                         }
                         // The desk only takes note here. The plain route produces the answer,
                         // echoing the id and the action.
                         return Router::passOn();
                     });
    }
}

}  // namespace corvena::testserver
