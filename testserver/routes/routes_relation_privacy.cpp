// The signed-in user's relationship privacy: the two lists hidden from other
// users, who are refused them with 403; everything else about the lists is
// answered by the social routes.
#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "test_server.h"

namespace corvena::testserver {

// Lets a user read and set which of their two relationship lists are hidden, and guards other
// users' lists. The guard sits on the same path as the social route that builds the lists: it
// either refuses with 403 or passes the request on, so it must be registered before that route to
// have an effect. The flags live in the server state, where a PUT takes effect for the next
// request.
void addRelationPrivacyRoutes(TestServer& server) {
    addSignedInRoute(server, "GET", QStringLiteral("/v1/me/relationship-privacy"),
                     [&server](const ServerRequest&, const QStringList&, const ServerSession& s) {
                         const ServerState& state = server.state();
                         return Json{{"hideFollowers", state.followersHidden(s.userId)},
                                     {"hideFollowing", state.followingHidden(s.userId)}};
                     });
    addSignedInRoute(server, "PUT", QStringLiteral("/v1/me/relationship-privacy"),
                     [&server](const ServerRequest& request, const QStringList&, const ServerSession& s) {
                         const Json body = bodyOf(request);
                         // A missing field counts as false, so a PUT replaces both settings:
                         // sending only hideFollowers as true also unhides the following list.
                         const bool followers = body.value("hideFollowers", false);
                         const bool following = body.value("hideFollowing", false);
                         server.state().setListsHidden(s.userId, followers, following);
                         return Json{{"hideFollowers", followers}, {"hideFollowing", following}};
                     });
    server.router().add(
        "GET", QStringLiteral("/v1/users/") + kIdCapture + QStringLiteral("/relationships"),
        [&server](const ServerRequest& request, const QStringList& ids) {
            const auto session = server.authenticate(request);
            if (!session || session->userId == ids[0]) {
                return Router::passOn();
            }
            const QString kind = request.queryValue(QStringLiteral("kind")).value_or(QString());
            const ServerState& state = server.state();
            // Only these two kinds can be hidden. A missing kind becomes an empty string, matches
            // neither, and passes on.
            const bool hidden = (kind == QLatin1String("followers") && state.followersHidden(ids[0])) ||
                                (kind == QLatin1String("following") && state.followingHidden(ids[0]));
            if (hidden) {
                return ServerResponse::error(403, QStringLiteral("对方隐藏了这个列表"),
                                             QStringLiteral("FORBIDDEN"));
            }
            return Router::passOn();
        });
}

}  // namespace corvena::testserver
