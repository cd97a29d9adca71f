// The loopback object store of a development setup, reached by the app's own
// client factory: the configuration names the store's port and authority,
// and nothing else (a real origin, a storage host elsewhere) may name them.
#include "core/api/media/development_storage.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include "core/api/media/media_file_download.h"
#include "core/base/crypto.h"
#include "core/base/errors.h"
#include "core/session/connection_scope.h"
#include "object_store.h"
#include "support/api_test_support.h"

namespace corvena::apitest {
namespace {

using testserver::ObjectStore;

// A development setup: the official origin and every storage host on this machine.
Json localSetup(const QString& origin) {
    // One host name serves all four storage roles, so a test can make the setup partly remote by
    // replacing a single key.
    const std::string local = ObjectStore::host().toStdString();
    return Json{{"officialApiOrigin", origin.toStdString()},
                {"currentDownloadHost", local},
                {"legacyDownloadHost", local},
                {"primaryUploadHost", local},
                {"secondaryUploadHost", local}};
}

TEST(DevelopmentStorageRuleTest, OnlyAWhollyLocalSetupNamesAStorePortOrAuthority) {
    // The overrides of each case come without any store setting; accepted tells whether adding one
    // may load. The row with an empty object leaves the configuration's defaults in force.
    const struct {
        const char* name;
        Json overrides;
        bool accepted;
    } cases[] = {
        {"http origin on loopback, local storage", localSetup("http://127.0.0.1:8080"), true},
        {"localhost and ::1", localSetup("http://localhost:8080"), true},
        {"the shipped https origin", Json::object(), false},
        {"another https origin", localSetup("https://api.example.com"), false},
        {"https on loopback is no plain development server", localSetup("https://127.0.0.1:8443"), false},
        {"the emulator's host alias", localSetup("http://10.0.2.2:8080"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each setting is tried alone, so the port or the authority file is enough by itself to
        // have a setup refused. The accepted rows load with a CA path that the test does not
        // create: naming the file and reading it are separate steps.
        for (const Json& store : {Json{{"storagePort", 9443}}, Json{{"storageCaFile", "/tmp/ca.pem"}}}) {
            Json overrides = c.overrides;
            overrides.update(store);
            if (c.accepted) {
                EXPECT_TRUE(AppConfig::withOverrides(overrides).isDevelopmentSetup());
            } else {
                EXPECT_THROW(AppConfig::withOverrides(overrides), FormatException);
            }
        }
        // Without them every setup loads, and the product's storage rules stay as they are.
        if (!c.accepted) {
            EXPECT_FALSE(api::developmentMediaTransfers(AppConfig::withOverrides(c.overrides)));
        }
    }

    Json remoteBucket = localSetup("http://127.0.0.1:8080");
    // One remote host among four is enough: the origin and the other three storage hosts are still
    // local, and the store port is refused all the same.
    remoteBucket["secondaryUploadHost"] = "bucket.example.com";
    remoteBucket["storagePort"] = 9443;
    EXPECT_THROW(AppConfig::withOverrides(remoteBucket), FormatException);
    // The setup itself is one accepted above, so the value alone causes the refusal: 0 and 65536
    // lie just outside the range of usable TCP ports, "9443" is a string where a number is due,
    // and "ca.pem" is a relative path.
    for (const Json& bad : {Json{{"storagePort", 0}}, Json{{"storagePort", 65536}},
                            Json{{"storagePort", "9443"}}, Json{{"storageCaFile", "ca.pem"}}}) {
        Json overrides = localSetup("http://127.0.0.1:8080");
        overrides.update(bad);
        EXPECT_THROW(AppConfig::withOverrides(overrides), FormatException) << bad.dump();
    }
}

// Starts the API server over plain HTTP on loopback, which is what lets the setup count as local,
// and an object store with the test certificates that holds one object under a random chat path.
class DevelopmentStorageTest : public ApiServerTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        server = &startServer(Transport::Http);
        store = &ObjectStore::of(*server);
        store->listen(certificates());
        objectPath = "/chat/" + QUuid::createUuid().toString(QUuid::WithoutBraces) + "/" +
                     QUuid::createUuid().toString(QUuid::Id128) + ".zip";
        // 14 bytes repeated 4096 times, 57344 in all.
        bytes = QByteArray("PK demo bytes ").repeated(4096);
        store->putObject(objectPath, bytes);
    }

    // A client of the app's factory for this setup, as the app makes them.
    std::shared_ptr<api::RuvexApiClient> appClient(const Json& storage) {
        // The storage keys are laid over the local setup before the configuration is checked; an
        // empty object leaves both port and authority unnamed.
        Json overrides = localSetup(server->httpOrigin());
        overrides.update(storage);
        api::ApiClientOptions clientOptions;
        clientOptions.config = AppConfig::withOverrides(overrides);
        return session::localApiClientFactory(clientOptions)(server->httpOrigin(), QStringLiteral("token"));
    }

    // Built anew from the fixture's fields on each call, so every download in a test asks for the
    // same object, size, digest and destination. The URL starts with the store's origin, port
    // included.
    api::MediaFileDownload download() const {
        return {store->origin() + objectPath, folder.filePath("large.zip"), bytes.size(),
                crypto::sha256Hex(bytes)};
    }

    QTemporaryDir folder;
    TestServer* server = nullptr;
    ObjectStore* store = nullptr;
    QString objectPath;
    QByteArray bytes;
};

TEST_F(DevelopmentStorageTest, TheAppsClientDownloadsFromTheNamedStoreAndOnlyThere) {
    const Json named{{"storagePort", store->port()},
                     {"storageCaFile", certificates().authorityPemPath().toStdString()}};
    const auto client = appClient(named);
    EXPECT_EQ(client->storagePort(), store->port());
    run(client->downloadMediaFile(download()));
    QFile file(download().destination);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    // Removed so that the check at the end of the test shows that neither refused download wrote
    // the file.
    file.remove();

    // Without the port the store's URLs are refused before any connection;
    // without the authority its certificate is not trusted.
    const std::size_t gets = store->requestsTo("GET", objectPath).size();
    EXPECT_THROW(run(appClient(Json::object())->downloadMediaFile(download())), std::exception);
    EXPECT_EQ(store->requestsTo("GET", objectPath).size(), gets);
    // Here the port is right and the authority is missing, so the failure comes from the TLS
    // handshake rather than from the address check.
    EXPECT_THROW(run(appClient(Json{{"storagePort", store->port()}})->downloadMediaFile(download())),
                 std::exception);
    EXPECT_FALSE(QFile::exists(download().destination));
}

// Media addresses never name a port (their readers refuse any but 443): the
// client connects to the named store for them, for a file and for a poster.
TEST_F(DevelopmentStorageTest, AMediaAddressWithoutAPortReachesTheNamedStore) {
    const auto client = appClient(Json{{"storagePort", store->port()},
                                       {"storageCaFile", certificates().authorityPemPath().toStdString()}});
    api::MediaFileDownload portless = download();
    // Without a port an https address means 443, so a successful download shows that the client
    // put the configured store port in its place.
    portless.url = QStringLiteral("https://") + ObjectStore::host() + objectPath;
    run(client->downloadMediaFile(portless));
    QFile file(portless.destination);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);

    // chopped(4) drops ".zip", so the poster lies beside the object under the same random name.
    const QString poster = objectPath.chopped(4) + QStringLiteral("-poster.jpg");
    const QByteArray jpeg("\xFF\xD8\xFF\xE0 poster");
    store->putObject(poster, jpeg);
    EXPECT_EQ(run(client->cosPosterBytes(QStringLiteral("https://") + ObjectStore::host() + poster)), jpeg);
}

// Both ways of being unreadable end in the same exception type: a file that exists but holds no
// certificate, and a path where there is no file.
TEST_F(DevelopmentStorageTest, AnUnreadableAuthorityStopsTheFactory) {
    QFile garbage(folder.filePath("not-a-ca.pem"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a certificate");
    // Closed before the factory runs, so the text is flushed to disk and the case tests bad
    // content rather than an empty file.
    garbage.close();
    for (const QString& path : {garbage.fileName(), folder.filePath("missing.pem")}) {
        Json overrides = localSetup(server->httpOrigin());
        overrides["storageCaFile"] = path.toStdString();
        EXPECT_THROW(api::developmentMediaTransfers(AppConfig::withOverrides(overrides)), StorageException)
            << path.toStdString();
    }
}

}  // namespace
}  // namespace corvena::apitest
