// A signed-in repository of @tester against the in-process test server, for
// tests of the social half: the server starts with @tester and @ann, the test
// seeds what else it needs, then signs in.
#pragma once

#include <QTemporaryDir>
#include <memory>

#include "core/api/realtime/realtime_transport.h"
#include "core/repository/server/api_social_repository.h"
#include "core/storage/preferences_store.h"
#include "support/api_test_support.h"
#include "support/realtime_test_timers.h"

namespace corvena::apitest {

class SocialServerTest : public ApiServerTest {
protected:
    // Starts the server with @tester (测试者), whose session `token` is, and @ann (安妮).
    void startWorld() {
        ASSERT_TRUE(folder.isValid());
        server = &startServer(Transport::Http);
        auto& state = server->state();
        me = state.addUser(QStringLiteral("tester"), QStringLiteral("测试者")).id;
        ann = state.addUser(QStringLiteral("ann"), QStringLiteral("安妮")).id;
        token = state.createSession(me).token;
        preferences = std::make_unique<PreferencesStore>(folder.filePath(QStringLiteral("preferences.json")));
    }

    // A repository of @tester on the fixture's preferences and manual timers.
    std::unique_ptr<repository::server::ApiSocialRepository> makeRepo(
        const QString& handle = QStringLiteral("tester")) {
        auto client = api::RuvexApiClient::create(token, server->httpOrigin(), options(), true);
        repository::server::ApiSocialRepositoryOptions settings;
        settings.timers = timers;
        settings.realtime.timers = timers;
        return std::make_unique<repository::server::ApiSocialRepository>(
            client, api::ApiUser(api::ApiUser::Fields{me, handle, QStringLiteral("测试者")}), *preferences,
            settings);
    }

    // Makes `repo` and waits until its link is ready and the first feed page is in: the
    // link's "ready" starts a new privacy epoch, which would fail reads still in flight.
    void signIn() {
        repo = makeRepo();
        ASSERT_TRUE(
            waitUntil([&] { return repo->realtimeTransport()->status() == api::RealtimeStatus::connected; }));
        run(repo->loadFuture());
        ASSERT_TRUE(waitUntil([&] { return !repo->paginationFor(model::SocialCollection::posts).loading; }));
    }

    // The fault answers `body` once on this method and path, after `delay`.
    void answerOnce(const QString& path, const QByteArray& method, const model::Json& body, int status = 200,
                    std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        FaultRule rule = answer(path, status, QByteArray::fromStdString(body.dump()));
        rule.method = method;
        rule.uses = 1;
        rule.delay = delay;
        server->addFault(rule);
    }

    void TearDown() override {
        repo.reset();
        ApiServerTest::TearDown();
    }

    QTemporaryDir folder;
    TestServer* server = nullptr;
    QString me;
    QString ann;
    QString token;
    std::unique_ptr<PreferencesStore> preferences;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::unique_ptr<repository::server::ApiSocialRepository> repo;
};

}  // namespace corvena::apitest
