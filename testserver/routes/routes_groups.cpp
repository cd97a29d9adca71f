#include "routes/routes.h"
#include "test_server.h"

namespace corvena::testserver {

void addGroupRoutes(TestServer& server) {
    server.router().add("GET", QStringLiteral("/v1/groups"),
                        [&server](const ServerRequest& request, const QStringList&) {
                            const auto session = server.authenticate(request);
                            if (!session) {
                                return ServerResponse::error(401, QStringLiteral("登录已过期"),
                                                             QStringLiteral("UNAUTHORIZED"));
                            }
                            Json items = Json::array();
                            for (const auto* group : server.state().groupsOf(session->userId)) {
                                items.push_back(server.state().groupRow(*group, session->userId));
                            }
                            return ServerResponse::json(200, Json{{"items", items}});
                        });
}

}  // namespace corvena::testserver
