// @tester and @ann, friends with one direct chat, on the local server; each
// with a call controller on manual timers.
#pragma once

#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "core/calls/call_controller.h"
#include "core/storage/preferences_store.h"
#include "support/api_test_support.h"
#include "support/calling_friends.h"
#include "support/realtime_test_timers.h"

namespace corvena::apitest {

// Sets up two signed-in callers against one server, so a test can drive both ends of a call. Both
// controllers share the same ManualTimers.
class CallServerFixture : public ApiServerTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        server = &startServer(Transport::Http);
        auto& state = server->state();
        // The users must exist before makeController, which opens a session for the given id.
        std::tie(me, ann, chatId) = apitest::addCallingFriends(state);
        mine = makeController(me, QStringLiteral("me.json"));
        theirs = makeController(ann, QStringLiteral("ann.json"));
    }

    std::unique_ptr<calls::CallController> makeController(const QString& userId, const QString& file) {
        auto api =
            client(server->httpOrigin(), server->state().createSession(userId).token, std::nullopt, false);
        // The controller receives a reference to this store, so the store is kept in the fixture;
        // holding it by pointer keeps it in place when the vector grows.
        stores.push_back(std::make_unique<PreferencesStore>(folder.filePath(file)));
        return std::make_unique<calls::CallController>(
            api, userId, *stores.back(), calls::CallControllerOptions{userId, callTimers, [] { return 0U; }});
    }

    QTemporaryDir folder;
    // Not owned here: the base fixture owns the server and destroys it in TearDown.
    TestServer* server = nullptr;
    QString me, ann, chatId;
    std::vector<std::unique_ptr<PreferencesStore>> stores;
    std::shared_ptr<ManualTimers> callTimers = std::make_shared<ManualTimers>();
    // Declared last so that the controllers are destroyed before the stores and the fixture's
    // timers.
    std::unique_ptr<calls::CallController> mine, theirs;
};

}  // namespace corvena::apitest
