/*
 * Puts a session check in front of route answers and supplies the small helpers those answers are
 * built from. A request is authenticated first; then the SignedInAnswer runs, and its JSON value
 * decides between 200 and 204.
 */
#include "routes/signed_in_routes.h"

#include <QDateTime>

#include "test_server.h"

namespace corvena::testserver {

void addSignedInRoute(TestServer& server, const QByteArray& method, const QString& pathPattern,
                      SignedInAnswer answer) {
    server.router().add(
        method, pathPattern,
        [&server, answer = std::move(answer)](const ServerRequest& request, const QStringList& captures) {
            // Checked before the answer runs, so an answer can rely on having a session.
            const auto session = server.authenticate(request);
            if (!session) {
                return ServerResponse::error(401, QStringLiteral("登录已过期"),
                                             QStringLiteral("UNAUTHORIZED"));
            }
            const Json value = answer(request, captures, *session);
            return value.is_null() ? ServerResponse::empty(204) : ServerResponse::json(200, value);
        });
}

Json bodyOf(const ServerRequest& request) {
    // With exceptions off, bad JSON gives a discarded value, which is not an object and so becomes
    // {}.
    const Json parsed = Json::parse(request.body.toStdString(), nullptr, false);
    return parsed.is_object() ? parsed : Json::object();
}

std::string bodyText(const ServerRequest& request, const char* key, const std::string& fallback) {
    const Json body = bodyOf(request);
    const auto found = body.find(key);
    // A member of another type counts as missing: {"name": 5} gives the fallback for "name".
    return found != body.end() && found->is_string() ? found->get<std::string>() : fallback;
}

QString nowIso() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

ServerUser knownOrMadeUpUser(const ServerState& state, const QString& id) {
    if (const auto user = state.user(id)) {
        return *user;
    }
    // An id starting 3F2A9C10 gives the handle user_3f2a9c10 and the name "User 3F2A", the same at
    // each call. The user is not stored.
    const QString handle = QStringLiteral("user_") + id.left(8).toLower();
    return ServerUser{id, handle, QStringLiteral("User ") + id.left(4), false};
}

Json directoryUserJson(const ServerUser& user) {
    return Json{
        {"id", utf8(user.id)}, {"handle", utf8(user.handle)}, {"displayName", utf8(user.displayName)}};
}

Json emptyPage() {
    return Json{{"items", Json::array()}};
}

SignedInAnswer fixedAnswer(Json value) {
    return [value = std::move(value)](const ServerRequest&, const QStringList&, const ServerSession&) {
        return value;
    };
}

// The pointer key is kept, not its text, so it must outlive the route, as a string literal does.
SignedInAnswer echoAnswer(const char* key, Json members) {
    return [key, members = std::move(members)](const ServerRequest&, const QStringList& captures,
                                               const ServerSession&) {
        Json answer = Json{{key, utf8(captures.value(0))}};
        // A fixed member with the same key replaces the captured value.
        answer.update(members);
        return answer;
    };
}

}  // namespace corvena::testserver
