// The records of post media uploaded through object storage, by id: what a
// client asks for to learn whether an upload it remembers is still there.
#include "media_upload_desk.h"
#include "router.h"
#include "routes/routes.h"
#include "test_server.h"

namespace corvena::testserver {

void addPostMediaRoutes(TestServer& server) {
    // Registered before the image routes, which keep only streamed uploads:
    // an id that no direct upload completed passes on to them.
    server.router().add("GET", QStringLiteral("/v1/media/images/([0-9a-fA-F-]{36})"),
                        [&server](const ServerRequest& request, const QStringList& captures) {
                            if (!server.authenticate(request)) {
                                return ServerResponse::error(401, QStringLiteral("未登录"));
                            }
                            const QString id = captures.value(0).toLower();
                            for (const auto& [uploadId, upload] : MediaUploadDesk::of(server).uploads) {
                                if (upload.record && !upload.chatId &&
                                    upload.record->value("id", Json()) == Json(id.toStdString())) {
                                    return ServerResponse::json(200, *upload.record);
                                }
                            }
                            return Router::passOn();
                        });
}

}  // namespace corvena::testserver
