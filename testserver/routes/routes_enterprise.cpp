/*
 * Serves the signed-in user's own enterprise plans and inquiries and takes new inquiries, all
 * through the EnterpriseDesk that belongs to the server. The user id comes from the session and
 * not from the request.
 */
#include "enterprise_desk.h"
#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

// Looks up with find because the map is const and operator[] would insert. A user without an entry
// gets {"items": []}, and a user with two rows gets two, in stored order. The explicit array
// avoids null for the empty case.
Json itemsOf(const std::map<QString, std::vector<Json>>& lists, const QString& userId) {
    const auto found = lists.find(userId);
    Json items = Json::array();
    if (found != lists.end()) {
        for (const Json& row : found->second) {
            items.push_back(row);
        }
    }
    return Json{{"items", items}};
}

}  // namespace

void addEnterpriseRoutes(TestServer& server) {
    const QString base = QStringLiteral("/v1/membership");
    addSignedInRoute(server, "GET", base + QStringLiteral("/enterprise-plans/mine"),
                     [&server](const ServerRequest&, const QStringList&, const ServerSession& session) {
                         return itemsOf(EnterpriseDesk::of(server).plans, session.userId);
                     });
    addSignedInRoute(server, "GET", base + QStringLiteral("/enterprise-inquiries/mine"),
                     [&server](const ServerRequest&, const QStringList&, const ServerSession& session) {
                         return itemsOf(EnterpriseDesk::of(server).inquiries, session.userId);
                     });
    addSignedInRoute(
        server, "POST", base + QStringLiteral("/enterprise-inquiries"),
        [&server](const ServerRequest& request, const QStringList&, const ServerSession& session) {
            return EnterpriseDesk::of(server).addInquiry(session.userId, bodyOf(request));
        });
}

}  // namespace corvena::testserver
