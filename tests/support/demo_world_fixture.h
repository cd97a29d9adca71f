// A signed-in repository of the seeded demo world's own user against the
// in-process test server, on preferences and manual timers of the test's
// own, with the media caches in a temporary "LOCALAPPDATA".
#pragma once

#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "core/api/realtime/realtime_transport.h"
#include "core/repository/server/api_social_repository.h"
#include "core/storage/preferences_store.h"
#include "demo_world.h"
#include "support/api_test_support.h"
#include "support/cache_home.h"
#include "support/realtime_test_timers.h"

namespace corvena::apitest {

class DemoWorldServerTest : public ApiServerTest {
protected:
    using Settings = repository::server::ApiSocialRepositoryOptions;

    // Seeds the demo world and opens the session of its own user.
    void startDemoWorld() {
        ASSERT_TRUE(folder.isValid());
        server = &startServer(Transport::Http);
        me = testserver::seedDemoWorld(*server);
        token = server->state().createSession(me.id).token;
        preferences = std::make_unique<PreferencesStore>(folder.filePath(QStringLiteral("preferences.json")));
    }

    // A new repository of the account (its link's timers are the test's too),
    // once its link is up: the socket's greeting moves the access counters, and
    // a load started before it would be refused as changed access.
    void signIn(const std::function<void(Settings&)>& adjust = {}) {
        Settings settings;
        settings.timers = timers;
        settings.realtime.timers = timers;
        if (adjust) {
            adjust(settings);
        }
        repo.reset();
        apiClient = client(server->httpOrigin(), token);
        repo = std::make_unique<repository::server::ApiSocialRepository>(
            apiClient, api::ApiUser(api::ApiUser::Fields{me.id, me.handle, me.displayName}), *preferences,
            settings);
        run(repo->homeLoadFuture());
        ASSERT_TRUE(
            waitUntil([&] { return repo->realtimeTransport()->status() == api::RealtimeStatus::connected; }));
    }

    void TearDown() override {
        repo.reset();
        ApiServerTest::TearDown();
    }

    CacheHome home;
    QTemporaryDir folder;
    TestServer* server = nullptr;
    testserver::ServerUser me;
    QString token;
    std::shared_ptr<api::RuvexApiClient> apiClient;
    std::unique_ptr<PreferencesStore> preferences;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::unique_ptr<repository::server::ApiSocialRepository> repo;
};

}  // namespace corvena::apitest
