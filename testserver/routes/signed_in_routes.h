#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "server_state.h"
#include "server_types.h"

namespace corvena::testserver {

class TestServer;

// The shared ground of the routes that answer a signed-in user with plausible
// records built from the request (social, groups, calls, coins, ...).

// One capture group matching any UUID shape.
inline const QString kIdCapture =
    QStringLiteral("([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})");

// The answer for the session's user; a null answer is sent as 204 without a body.
using SignedInAnswer = std::function<Json(const ServerRequest& request, const QStringList& captures,
                                          const ServerSession& session)>;

// A route that answers 401 without a live session, else 200 with the answer.
void addSignedInRoute(TestServer& server, const QByteArray& method, const QString& pathPattern,
                      SignedInAnswer answer);

// The request's JSON body; an empty object when there is none or it is not an object.
Json bodyOf(const ServerRequest& request);
// A text member of the body, or the fallback.
std::string bodyText(const ServerRequest& request, const char* key, const std::string& fallback = {});
QString nowIso();
std::string utf8(const QString& text);

// The user with this id from the server's state, else a made-up one.
ServerUser knownOrMadeUpUser(const ServerState& state, const QString& id);
Json directoryUserJson(const ServerUser& user);
Json emptyPage();
// Always the same answer (null: 204).
SignedInAnswer fixedAnswer(Json value);
// {"<key>": <first capture>} merged into the fixed members.
SignedInAnswer echoAnswer(const char* key, Json members = Json::object());

}  // namespace corvena::testserver
