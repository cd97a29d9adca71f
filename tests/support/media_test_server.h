// A local server that runs the media server (Janus on loopback, without the
// TURN relay), for the tests of meetings and calls on real media.
#pragma once

#include <QStandardPaths>
#include <memory>

#include "media_rooms.h"
#include "test_server.h"

namespace corvena::apitest {

inline constexpr const char* kNoJanus = "janus is not installed; scripts/setup installs it";

inline bool janusInstalled() {
    return !QStandardPaths::findExecutable(QStringLiteral("janus")).isEmpty();
}

inline std::unique_ptr<testserver::TestServer> mediaTestServer() {
    testserver::TestServerOptions options;
    options.mediaServer = testserver::MediaRoomsOptions{};
    options.mediaServer->turnRelay = false;
    return std::make_unique<testserver::TestServer>(options);
}

}  // namespace corvena::apitest
