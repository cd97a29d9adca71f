// A test server whose object store listens on loopback, as the storage bucket
// does for a signed-in client, with "LOCALAPPDATA" (history, media cache,
// staging folder) in a temporary folder of the test; and two signed-in
// users, Alice and Bob, with a direct chat and a group on that server.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>

#include "core/api/realtime/realtime_transport.h"
#include "core/base/app_config.h"
#include "core/repository/server/api_social_repository.h"
#include "core/storage/preferences_store.h"
#include "core/storage/secure_store.h"
#include "object_store.h"
#include "support/api_test_support.h"
#include "support/realtime_test_timers.h"
#include "support/task_helpers.h"

namespace corvena::apitest {

class StoreBackedServerTest : public ApiServerTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(home.isValid());
        previousHome = qgetenv("LOCALAPPDATA");
        qputenv("LOCALAPPDATA", home.path().toUtf8());
        server = &startServer(Transport::Http);
        store = &testserver::ObjectStore::of(*server);
        store->listen(certificates());
    }

    // After the repositories are gone.
    void TearDown() override {
        ApiServerTest::TearDown();
        qputenv("LOCALAPPDATA", previousHome);
    }

    // A client of the session whose stored objects come from the loopback
    // store; kept by the test and closed when it ends.
    std::shared_ptr<api::RuvexApiClient> storeClient(const QString& token,
                                                     std::optional<bool> realtime = std::nullopt) {
        api::ApiClientOptions clientOptions = options();
        api::Json config{{"officialApiOrigin", kElsewhereOfficialOrigin.toStdString()},
                         {"primaryUploadHost", testserver::ObjectStore::host().toStdString()}};
        if (storeIsMediaHost) {
            config["currentDownloadHost"] = testserver::ObjectStore::host().toStdString();
        }
        clientOptions.config = AppConfig::withOverrides(config);
        const auto tls = clientOptions.sslConfiguration;
        auto api = client(server->httpOrigin(), token, std::move(clientOptions), realtime);
        api::MediaTransferOptions transfers;
        transfers.sslConfiguration = tls;
        transfers.storagePort = store->port();
        api->configureMediaTransfers(transfers);
        return api;
    }

    // The store is a media download host as well, as in the demo: the
    // service's download addresses of attachments point at it.
    bool storeIsMediaHost = false;
    QTemporaryDir folder;
    QTemporaryDir home;
    QByteArray previousHome;
    TestServer* server = nullptr;
    testserver::ObjectStore* store = nullptr;
};

// Each user has preferences, a secure store (for the real Olm library) and
// timers of their own. `Repository` is the repository type the tests sign in with.
template <typename Repository = repository::server::ApiSocialRepository>
class StoreBackedAccountsTest : public StoreBackedServerTest {
protected:
    struct Account {
        QString userId;
        QString token;
        std::unique_ptr<PreferencesStore> preferences;
        std::unique_ptr<SecureStore> secrets;
        std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
        std::unique_ptr<Repository> repo;
    };

    struct SignIn {
        // None: the client's default (with the link).
        std::optional<bool> realtime;
        std::shared_ptr<const Clock> clock = Clock::system();
        // The link's reconnect delays run on the account's timers too.
        bool manualRealtimeTimers = false;
        // The thumbnail helper program; empty: the repository's default.
        QString thumbnailer;
    };

    void SetUp() override {
        StoreBackedServerTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        auto& state = server->state();
        alice.userId = state.addUser(QStringLiteral("alice"), QStringLiteral("Alice")).id;
        bob.userId = state.addUser(QStringLiteral("bob"), QStringLiteral("Bob")).id;
        direct = state.addChat(QStringLiteral("direct"), QString(), {alice.userId, bob.userId}).id;
        group =
            state.addChat(QStringLiteral("group"), QStringLiteral("Friends"), {alice.userId, bob.userId}).id;
        for (Account* account : {&alice, &bob}) {
            account->token = state.createSession(account->userId).token;
            const QString name = account == &alice ? QStringLiteral("alice") : QStringLiteral("bob");
            account->preferences = std::make_unique<PreferencesStore>(folder.filePath(name + ".json"));
            account->secrets = testing::waitForTask(
                SecureStore::open(folder.filePath(name + ".bin"), std::make_shared<InMemoryKeyProvider>()));
        }
    }

    void TearDown() override {
        // Background fetches and decrypt drains end before the repositories and the server go.
        for (Account* account : {&alice, &bob}) {
            if (account->repo) {
                waitUntil([&] { return account->repo->detachedRunning() == 0; });
            }
        }
        alice.repo.reset();
        bob.repo.reset();
        // A decrypt drain that yields in between two messages ends on the next event passes.
        QElapsedTimer passes;
        passes.start();
        while (passes.elapsed() < 50) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        StoreBackedServerTest::TearDown();
    }

    // The account's repository after its first load, with its realtime link
    // (when it has one) up: its "ready" moves the privacy epoch, which fails reads in flight.
    Repository& signIn(Account& account, SignIn how = {}) {
        account.repo.reset();
        repository::server::ApiSocialRepositoryOptions settings;
        settings.timers = account.timers;
        settings.secureStore = account.secrets.get();
        settings.clock = std::move(how.clock);
        if (how.manualRealtimeTimers) {
            settings.realtime.timers = account.timers;
        }
        settings.thumbnailer = std::move(how.thumbnailer);
        const QString name = account.userId == alice.userId ? QStringLiteral("Alice") : QStringLiteral("Bob");
        account.repo = std::make_unique<Repository>(
            storeClient(account.token, how.realtime),
            api::ApiUser(api::ApiUser::Fields{account.userId, name.toLower(), name}), *account.preferences,
            settings);
        testing::waitForTask(account.repo->homeLoadFuture());
        auto* link = account.repo->realtimeTransport();
        EXPECT_TRUE(!link || waitUntil([link] { return link->status() == api::RealtimeStatus::connected; }));
        return *account.repo;
    }

    Repository& signIn(Account& account, std::shared_ptr<const Clock> clock) {
        return signIn(account, SignIn{.clock = std::move(clock)});
    }

    Account alice, bob;
    QString direct, group;
};

}  // namespace corvena::apitest
