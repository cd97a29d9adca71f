// Read positions: each member's read sequence per chat, raised by
// POST /v1/chats/{id}/read and never lowered; every member hears of it.
#include "routes/chat_events.h"
#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "test_server.h"

namespace corvena::testserver {

// Raises the signed-in user's read position in one chat and tells its members. The state moves the
// position first, then publishRead announces the changed chat, and only then is the chat's row
// built as this user sees it. The reply copies four fields out of that row and leaves the rest
// behind.
void addReadPositionRoutes(TestServer& server) {
    server.router().add(
        "POST", QStringLiteral("/v1/chats/") + kIdCapture + QStringLiteral("/read"),
        [&server](const ServerRequest& request, const QStringList& captures) {
            const auto session = server.authenticate(request);
            if (!session) {
                return ServerResponse::error(401, QStringLiteral("登录已过期"),
                                             QStringLiteral("UNAUTHORIZED"));
            }
            const QString messageId = QString::fromStdString(bodyText(request, "messageId"));
            const ChatChange read = server.state().markRead(captures.value(0), session->userId, messageId);
            // The chat pointer is read only past this check. A refused change leaves here with the
            // state's own refusal, so nothing is published for it.
            if (!read) {
                return refusalResponse(read.refusal);
            }
            publishRead(server, *read.chat);
            const Json row = server.state().chatRow(*read.chat, session->userId);
            return ServerResponse::json(200, Json{{"id", row["id"]},
                                                  {"kind", row["kind"]},
                                                  {"readState", row["readState"]},
                                                  {"othersReadSequence", row["othersReadSequence"]}});
        });
}

}  // namespace corvena::testserver
