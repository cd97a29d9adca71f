#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <memory>

#include "core/api/realtime/realtime_transport.h"
#include "core/base/app_config.h"
#include "core/repository/server/api_social_repository.h"
#include "core/storage/preferences_store.h"
#include "core/storage/secure_store.h"
#include "demo_stickers.h"
#include "object_store.h"
#include "sticker_shelf.h"
#include "support/api_test_support.h"
#include "support/realtime_test_timers.h"

namespace corvena::apitest {

// Two signed-in users, Alice and Bob, with a direct chat and a group on the
// local test server, whose sticker shelf holds the painted packs (the first
// one animated). Each user has preferences, a secure store (for the real Olm
// library) and timers of their own; media caches live in a temporary folder.
class StickerAccountsTest : public ApiServerTest {
protected:
    struct Account {
        QString userId;
        QString token;
        std::unique_ptr<PreferencesStore> preferences;
        std::unique_ptr<SecureStore> secrets;
        std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
        std::unique_ptr<repository::server::ApiSocialRepository> repo;
    };

    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(home.isValid());
        previousHome = qgetenv("LOCALAPPDATA");
        qputenv("LOCALAPPDATA", home.path().toUtf8());
        server = &startServer(Transport::Http);
        store = &testserver::ObjectStore::of(*server);
        store->listen(certificates());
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
        packs = testserver::seedStickerPacks(*server);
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
        // Decrypt drains and detached fetches end on the next event passes.
        QElapsedTimer passes;
        passes.start();
        while (passes.elapsed() < 50) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        ApiServerTest::TearDown();
        qputenv("LOCALAPPDATA", previousHome);
    }

    // The account's repository after its first load, with its realtime link
    // up (its "ready" moves the privacy epoch, which fails reads in flight).
    repository::server::ApiSocialRepository& signIn(Account& account,
                                                    std::shared_ptr<const Clock> clock = Clock::system()) {
        account.repo.reset();
        // Stored objects come from the loopback store, as from the storage bucket.
        api::ApiClientOptions clientOptions = options();
        clientOptions.config = AppConfig::withOverrides(
            api::Json{{"officialApiOrigin", kElsewhereOfficialOrigin.toStdString()},
                      {"primaryUploadHost", testserver::ObjectStore::host().toStdString()}});
        const auto tls = clientOptions.sslConfiguration;
        auto api = client(server->httpOrigin(), account.token, std::move(clientOptions));
        api::MediaTransferOptions transfers;
        transfers.sslConfiguration = tls;
        transfers.storagePort = store->port();
        api->configureMediaTransfers(transfers);
        repository::server::ApiSocialRepositoryOptions settings;
        settings.timers = account.timers;
        settings.secureStore = account.secrets.get();
        settings.clock = std::move(clock);
        const QString name = account.userId == alice.userId ? QStringLiteral("Alice") : QStringLiteral("Bob");
        account.repo = std::make_unique<repository::server::ApiSocialRepository>(
            api, api::ApiUser(api::ApiUser::Fields{account.userId, name.toLower(), name}),
            *account.preferences, settings);
        testing::waitForTask(account.repo->homeLoadFuture());
        auto* link = account.repo->realtimeTransport();
        EXPECT_TRUE(!link || waitUntil([link] { return link->status() == api::RealtimeStatus::connected; }));
        return *account.repo;
    }

    testserver::StickerShelf& shelf() { return testserver::StickerShelf::of(*server); }
    const testserver::StickerShelf::Sticker& item(std::size_t pack, std::size_t index) {
        return *shelf().sticker(shelf().pack(packs[pack])->itemIds[index]);
    }
    api::Json stickerJson(std::size_t pack, std::size_t index) {
        return shelf().stickerJson(item(pack, index));
    }

    // How many requests with this method went to exactly this path.
    std::size_t requestsTo(const QByteArray& method, const QString& path) const {
        std::size_t count = 0;
        for (const auto& record : server->log().all()) {
            count += record.method == method && record.path == path ? 1 : 0;
        }
        return count;
    }

    QTemporaryDir folder;
    QTemporaryDir home;
    QByteArray previousHome;
    TestServer* server = nullptr;
    testserver::ObjectStore* store = nullptr;
    Account alice, bob;
    QString direct, group;
    std::vector<QString> packs;
};

}  // namespace corvena::apitest
