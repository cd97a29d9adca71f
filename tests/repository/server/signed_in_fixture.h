#pragma once

#include <QTemporaryDir>
#include <memory>

#include "core/api/records/client_records.h"
#include "core/storage/preferences_store.h"
#include "support/api_test_support.h"
#include "support/realtime_test_timers.h"

namespace corvena::apitest {

// The ground of the signed-in repository's tests: a server on loopback with
// the signed-in user "Alice", a preferences file and timers the test moves.
class SignedInServerTest : public ApiServerTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        server = &startServer(Transport::Http);
        userId = server->state().addUser(QStringLiteral("alice"), QStringLiteral("Alice")).id;
        token = server->state().createSession(userId).token;
        preferences = std::make_unique<PreferencesStore>(folder.filePath(QStringLiteral("preferences.json")));
    }

    // Destroys a repository and lets the detached work it leaves end: a job it
    // had queued is woken on the event loop, which a finished test no longer runs.
    template <typename Repository>
    static void closeRepository(std::unique_ptr<Repository>& repository) {
        if (repository) {
            auto idle = repository->detachedIdle();
            repository.reset();
            run(std::move(idle));
        }
    }

    api::ApiUser user() const {
        return api::ApiUser(api::ApiUser::Fields{userId, QStringLiteral("Alice"), QStringLiteral("Alice")});
    }

    QTemporaryDir folder;
    TestServer* server = nullptr;
    QString userId;
    QString token;
    std::unique_ptr<PreferencesStore> preferences;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
};

}  // namespace corvena::apitest
