#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

const QString kCall = QStringLiteral("/v1/calls/") + kIdCapture;

}  // namespace

void addCallRoutes(TestServer& server) {
    addSignedInRoute(server, "GET", QStringLiteral("/v1/calls/active"),
                     fixedAnswer(Json{{"items", Json::array()}}));
    // A group call, so the friendship check passes without a chat.
    addSignedInRoute(server, "GET", kCall, echoAnswer("id", Json{{"scope", "group"}, {"status", "ringing"}}));
    addSignedInRoute(server, "GET", QStringLiteral("/v1/calls/group/") + kIdCapture,
                     echoAnswer("groupId", Json{{"call", nullptr}}));
    addSignedInRoute(server, "POST", QStringLiteral("/v1/calls"),
                     [](const ServerRequest& request, const QStringList&, const ServerSession&) {
                         return Json{{"id", bodyText(request, "callId")},
                                     {"chatId", bodyText(request, "chatId")},
                                     {"kind", bodyText(request, "kind")},
                                     {"status", "ringing"}};
                     });
    for (const char* member : {"action", "decision"}) {
        const QString path = QLatin1String(member) == u"action" ? QStringLiteral("/action")
                                                                : QStringLiteral("/speak-invitation");
        addSignedInRoute(
            server, "POST", kCall + path,
            [member](const ServerRequest& request, const QStringList& ids, const ServerSession&) {
                return Json{{"callId", utf8(ids[0])}, {member, bodyText(request, member)}};
            });
    }
    addSignedInRoute(server, "POST", kCall + QStringLiteral("/meeting-action"),
                     [](const ServerRequest& request, const QStringList& ids, const ServerSession&) {
                         return Json{{"callId", utf8(ids[0])}, {"action", bodyText(request, "action")}};
                     });
    addSignedInRoute(server, "POST", kCall + QStringLiteral("/token"),
                     [](const ServerRequest&, const QStringList& ids, const ServerSession&) {
                         return Json{{"callId", utf8(ids[0])},
                                     {"token", utf8(ServerState::newId())},
                                     {"expiresInSeconds", 3600}};
                     });
    for (const char* path : {"/heartbeat", "/connected", "/connection-state"}) {
        addSignedInRoute(server, "POST", kCall + QLatin1String(path),
                         echoAnswer("callId", Json{{"ok", true}}));
    }
    addSignedInRoute(server, "GET", kCall + QStringLiteral("/participants"),
                     echoAnswer("callId", Json{{"items", Json::array()}, {"total", 0}}));
    addSignedInRoute(server, "GET", kCall + QStringLiteral("/entitlements"),
                     echoAnswer("callId", Json{{"items", Json::array()}}));
    addSignedInRoute(server, "POST", kCall + QStringLiteral("/entitlements/purchase"),
                     [](const ServerRequest& request, const QStringList& ids, const ServerSession&) {
                         return Json{{"callId", utf8(ids[0])}, {"size", bodyOf(request).value("size", 0)}};
                     });
}

}  // namespace corvena::testserver
