// The media telemetry batches: CDN probes and media-operation timings. The
// server keeps every event it is sent, so tests read them back from the
// request log.
#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "test_server.h"

namespace corvena::testserver {

void addTelemetryRoutes(TestServer& server) {
    for (const char* path : {"/v1/telemetry/cdn/batch", "/v1/telemetry/media-operation/batch"}) {
        addSignedInRoute(server, "POST", QString::fromLatin1(path),
                         [](const ServerRequest& request, const QStringList&, const ServerSession&) {
                             const Json body = bodyOf(request);
                             const auto events = body.find("events");
                             const std::size_t count =
                                 events != body.end() && events->is_array() ? events->size() : 0;
                             return Json{{"accepted", count}, {"persisted", true}};
                         });
    }
}

}  // namespace corvena::testserver
