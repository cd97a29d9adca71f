// The password change of a signed-in account: the e-mail verification the
// change needs and the change itself, answered from the password desk. The
// passwords in the bodies are checked against digests and never kept.
#include <cstdio>

#include "password_desk.h"
#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

// Both bounds are inclusive. They are compared with QString::size(), which counts UTF-16 units, so
// a character outside the basic plane, such as many emoji, counts as two.
constexpr qsizetype kShortest = 8;
constexpr qsizetype kLongest = 128;

using SessionRoute =
    std::function<ServerResponse(const ServerRequest&, const QStringList&, const ServerSession& session)>;

// A route that answers 401 without a live session and may refuse with any status.
void addSessionRoute(TestServer& server, const QByteArray& method, const QString& path, SessionRoute route) {
    // The closure owns the route but holds the server by reference, so the server has to outlive
    // the routes it registers.
    server.router().add(
        method, path,
        [&server, route = std::move(route)](const ServerRequest& request, const QStringList& captures) {
            // Looked up on each request, so a session that was revoked since the last call is
            // refused before the route runs.
            const auto session = server.authenticate(request);
            if (!session) {
                return ServerResponse::error(401, QStringLiteral("登录已过期"),
                                             QStringLiteral("UNAUTHORIZED"));
            }
            return route(request, captures, *session);
        });
}

QString text(const ServerRequest& request, const char* key) {
    return QString::fromStdString(bodyText(request, key));
}

}  // namespace

// The steps build on each other: config tells whether verification is required, send returns a
// requestId, verify trades that id and the mailed code for a token, and the password change takes
// the token. All four share the desk that PasswordDesk::of returns for this server, and pass the
// session's user id, never one from the body.
void addPasswordRoutes(TestServer& server) {
    addSessionRoute(server, "GET", QStringLiteral("/v1/auth/password-verification/config"),
                    [&server](const ServerRequest&, const QStringList&, const ServerSession& session) {
                        // Only the first character of the handle goes into the masked address; the
                        // rest is fixed text.
                        const ServerUser user = knownOrMadeUpUser(server.state(), session.userId);
                        return ServerResponse::json(
                            200, Json{{"required", PasswordDesk::of(server).verificationRequired},
                                      {"maskedEmail", utf8(user.handle.left(1) + "***@example.com")}});
                    });
    addSessionRoute(server, "POST", QStringLiteral("/v1/auth/password-verification/send"),
                    [&server](const ServerRequest&, const QStringList&, const ServerSession& session) {
                        PasswordDesk& desk = PasswordDesk::of(server);
                        const QString requestId = desk.mailCode(session.userId);
                        // The code itself is not part of the response, only the request id is.
                        // With this switch on, whoever runs the server can read the code from its
                        // output.
                        if (desk.printsMailedCodes) {
                            const ServerUser user = knownOrMadeUpUser(server.state(), session.userId);
                            std::printf("e-mail code for @%s: %s\n", qPrintable(user.handle),
                                        qPrintable(desk.mailedCode(requestId).value_or(QString())));
                            // Standard output is usually block buffered when it goes to a pipe or
                            // file, so without the flush a program waiting for the code might not
                            // see it in time.
                            std::fflush(stdout);
                        }
                        return ServerResponse::json(200, Json{{"requestId", utf8(requestId)},
                                                              {"cooldownSeconds", desk.cooldownSeconds}});
                    });
    addSessionRoute(
        server, "POST", QStringLiteral("/v1/auth/password-verification/verify"),
        [&server](const ServerRequest& request, const QStringList&, const ServerSession& session) {
            PasswordDesk& desk = PasswordDesk::of(server);
            const auto token = desk.verify(session.userId, text(request, "requestId"), text(request, "code"));
            // A failed check gives the same answer whatever the cause, so the client cannot tell a
            // wrong code from an expired one.
            if (!token) {
                return ServerResponse::error(400, QStringLiteral("验证码错误或已失效"),
                                             QStringLiteral("INVALID_CODE"));
            }
            return ServerResponse::json(200, Json{{"verified", true},
                                                  {"verificationToken", utf8(*token)},
                                                  {"expiresInSeconds", desk.tokenLifetimeSeconds}});
        });
    addSessionRoute(
        server, "POST", QStringLiteral("/v1/auth/password"),
        [&server](const ServerRequest& request, const QStringList&, const ServerSession& session) {
            PasswordDesk& desk = PasswordDesk::of(server);
            const QString current = text(request, "currentPassword");
            const QString next = text(request, "newPassword");
            const QString token = text(request, "verificationToken");
            // The checks run from the current password to the token, and the first failure decides
            // the answer. Nothing is changed until all of them have passed.
            if (!desk.checks(session.userId, current)) {
                return ServerResponse::error(400, QStringLiteral("当前密码不正确"),
                                             QStringLiteral("INVALID_PASSWORD"));
            }
            // Lengths 8 and 128 are accepted, 7 and 129 are refused.
            if (next.size() < kShortest || next.size() > kLongest) {
                return ServerResponse::error(400, QStringLiteral("新密码需为 8 到 128 位"),
                                             QStringLiteral("INVALID_NEW_PASSWORD"));
            }
            if (next == current) {
                return ServerResponse::error(400, QStringLiteral("新密码不能与当前密码相同"),
                                             QStringLiteral("INVALID_NEW_PASSWORD"));
            }
            // holds only tests the token. It is spent further down, so a request refused for a bad
            // new password leaves the token usable for another try.
            if (desk.verificationRequired && !desk.holds(session.userId, token)) {
                return ServerResponse::error(403, QStringLiteral("请先完成邮箱验证"),
                                             QStringLiteral("VERIFICATION_REQUIRED"));
            }
            // When verification is off the token is neither checked nor spent, and the body may
            // leave it out.
            if (desk.verificationRequired) {
                desk.spend(token);
            }
            // The caller's own token is passed to the revocation that follows, which keeps this
            // session signed in.
            desk.setPassword(session.userId, next);
            // Every other device of the account signs in again.
            server.state().revokeOtherSessions(session.userId, session.token);
            return ServerResponse::empty();
        });
}

}  // namespace corvena::testserver
