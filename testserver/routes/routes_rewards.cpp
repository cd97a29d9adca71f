/*
 * Serves the reward features by turning each request into a call on the server's single reward
 * desk and its result into a response. Requests first pass through addUserRoute, which settles who
 * is asking, so the handlers get a user id and never deal with sessions. The desk holds the coin
 * ledger, reward sessions, orders and splash events; nothing is kept in the routes themselves.
 * Handlers choose their own status codes, which is why they return a ServerResponse and not plain
 * Json.
 */
#include "reward_desk.h"
#include "router.h"
#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "test_server.h"

namespace corvena::testserver {

// Rewarded videos, the coin ledger and the reward shop from the reward desk.
// Added before the coin, account and ecosystem routes, so these answer their paths.
namespace {

using UserAnswer =
    std::function<ServerResponse(const ServerRequest&, const QStringList&, const QString& userId)>;

// Wraps a handler so that it runs only for a signed-in user; otherwise the client gets 401 and the
// handler is not called. The answer function is captured by copy because the route is used long
// after this call has returned, while the server is captured by reference and must outlive its
// routes.
void addUserRoute(TestServer& server, const QByteArray& method, const QString& path, UserAnswer answer) {
    server.router().add(method, path,
                        [&server, answer](const ServerRequest& request, const QStringList& captures) {
                            const auto session = server.authenticate(request);
                            if (!session) {
                                return ServerResponse::error(401, QStringLiteral("登录已过期"),
                                                             QStringLiteral("UNAUTHORIZED"));
                            }
                            return answer(request, captures, session->userId);
                        });
}

// Shared by claim and cancel, so both give the same answer when the desk returns nothing for the
// id.
ServerResponse sessionNotFound() {
    return ServerResponse::error(404, QStringLiteral("奖励会话不存在"), QStringLiteral("NOT_FOUND"));
}

}  // namespace

void addRewardRoutes(TestServer& server) {
    // The handlers capture the desk by reference, which binds them to the desk object and not to
    // this local name, so they stay valid after the function returns for as long as the desk
    // lives.
    RewardDesk& desk = RewardDesk::of(server);
    addUserRoute(server, "GET", QStringLiteral("/v1/ecosystem/config"),
                 [&desk](const ServerRequest&, const QStringList&, const QString& userId) {
                     return ServerResponse::json(200, desk.config(userId));
                 });
    addUserRoute(server, "GET", QStringLiteral("/v1/ecosystem/overview"),
                 [&desk](const ServerRequest&, const QStringList&, const QString& userId) {
                     return ServerResponse::json(200, desk.overview(userId));
                 });
    addUserRoute(server, "GET", QStringLiteral("/v1/ecosystem/history"),
                 [&desk](const ServerRequest& request, const QStringList&, const QString& userId) {
                     return ServerResponse::json(
                         200, desk.ledgerPage(
                                  userId, request.queryValue(QStringLiteral("cursor")).value_or(QString())));
                 });
    addUserRoute(server, "POST", QStringLiteral("/v1/ecosystem/sessions"),
                 [&desk](const ServerRequest&, const QStringList&, const QString& userId) {
                     return ServerResponse::json(201, desk.openSession(userId));
                 });
    addUserRoute(server, "POST",
                 QStringLiteral("/v1/ecosystem/sessions/") + kIdCapture + QStringLiteral("/claim"),
                 [&desk](const ServerRequest&, const QStringList& ids, const QString& userId) {
                     // The desk gets the user id along with the session id and decides with both.
                     // An empty reply becomes 404.
                     const auto reply = desk.claim(userId, ids[0]);
                     return reply ? ServerResponse::json(200, *reply) : sessionNotFound();
                 });
    addUserRoute(server, "POST",
                 QStringLiteral("/v1/ecosystem/sessions/") + kIdCapture + QStringLiteral("/cancel"),
                 [&desk](const ServerRequest&, const QStringList& ids, const QString& userId) {
                     const auto reply = desk.cancel(userId, ids[0]);
                     return reply ? ServerResponse::json(200, *reply) : sessionNotFound();
                 });
    addUserRoute(server, "GET", QStringLiteral("/v1/rewards/redemptions/catalog"),
                 [&desk](const ServerRequest&, const QStringList&, const QString&) {
                     return ServerResponse::json(200, desk.catalog());
                 });
    addUserRoute(server, "GET", QStringLiteral("/v1/rewards/redemptions/orders"),
                 [&desk](const ServerRequest&, const QStringList&, const QString& userId) {
                     return ServerResponse::json(200, Json{{"orders", desk.account(userId).orders}});
                 });
    addUserRoute(server, "POST", QStringLiteral("/v1/rewards/redemptions/orders"),
                 [&desk](const ServerRequest& request, const QStringList&, const QString& userId) {
                     const auto result = desk.redeem(userId, bodyOf(request));
                     // Without an order the desk's own status and message are passed to the
                     // client. With one, 201 means this request created it and 200 means it did
                     // not.
                     if (!result.order) {
                         return ServerResponse::error(result.errorStatus, result.error);
                     }
                     return ServerResponse::json(result.created ? 201 : 200, *result.order);
                 });
    // Splash telemetry: every event of the batch is stored.
    addUserRoute(
        server, "POST", QStringLiteral("/v1/telemetry/splash/batch"),
        [&desk](const ServerRequest& request, const QStringList&, const QString&) {
            // The body needs a name of its own because the iterator found next points into it and
            // is used until the response is built.
            const Json body = bodyOf(request);
            const auto events = body.find("events");
            // A missing list or one of another type is refused before anything is stored. An empty
            // list is accepted and answers with a count of 0.
            if (events == body.end() || !events->is_array()) {
                return ServerResponse::error(400, QStringLiteral("缺少事件"));
            }
            for (const auto& event : *events) {
                desk.splashEvents.push_back(event);
            }
            return ServerResponse::json(200, Json{{"persisted", true}, {"accepted", events->size()}});
        });
}

}  // namespace corvena::testserver
