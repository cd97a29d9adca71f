// The reports users file and read back. A report repeated under the same
// idempotency key is the same report.
#include <QDateTime>
#include <map>
#include <memory>

#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "test_server.h"

namespace corvena::testserver {

// Files reports and lists a user's own. A shared map remembers the answer given for each user and
// idempotency key, so a repeat returns the first report's id without adding a second report. The
// map is held by the filing handler and starts empty at each registration, while the reports
// themselves go to the server state, from which the list is read.
void addReportRoutes(TestServer& server) {
    const auto filed = std::make_shared<std::map<QString, Json>>();  // user id ":" key -> answer
    addSignedInRoute(
        server, "POST", QStringLiteral("/v1/reports"),
        [&server, filed](const ServerRequest& request, const QStringList&, const ServerSession& s) {
            const QString key = QString::fromUtf8(request.header("idempotency-key").value_or(QByteArray()));
            const QString slot = s.userId + u':' + key;
            // A request without a key is never looked up or remembered, so each one files a new
            // report. The user id in the slot keeps two users with the same key apart.
            if (!key.isEmpty() && filed->count(slot) > 0) {
                return filed->at(slot);
            }
            const Json body = bodyOf(request);
            const QString id = ServerState::newId();
            server.state().addReport(
                s.userId,
                Json{{"id", utf8(id)},
                     {"type", body.value("type", "")},
                     {"status", "pending"},
                     {"reason", body.value("reason", "")},
                     {"targetId", body.value("targetId", "")},
                     {"evidenceIds", body.value("evidenceIds", Json::array())},
                     {"createdAt", utf8(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs))}});
            Json answer{{"id", utf8(id)}, {"status", "pending"}};
            if (!key.isEmpty()) {
                (*filed)[slot] = answer;
            }
            return answer;
        });
    addSignedInRoute(server, "GET", QStringLiteral("/v1/reports/mine"),
                     [&server](const ServerRequest&, const QStringList&, const ServerSession& s) {
                         Json items = Json::array();
                         for (const Json& report : server.state().reportsOf(s.userId)) {
                             // The answer holds at most the first 100 reports, in the order the
                             // state gives them.
                             if (items.size() < 100) {
                                 items.push_back(report);
                             }
                         }
                         return Json{{"items", items}};
                     });
}

}  // namespace corvena::testserver
