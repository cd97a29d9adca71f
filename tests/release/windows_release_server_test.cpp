// The local server's Windows release through the client and the repository.
#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include "core/base/errors.h"
#include "core/repository/server/api_social_repository.h"
#include "core/storage/preferences_store.h"
#include "support/api_test_support.h"
#include "support/realtime_test_timers.h"

namespace corvena::apitest {
namespace {

class WindowsReleaseServerTest : public ApiServerTest {};

TEST_F(WindowsReleaseServerTest, RepositoryForwardsTheClientsReleaseOfItsOrigin) {
    TestServer& server = startServer(true, true);
    const QString userId = server.state().addUser(QStringLiteral("alice"), QStringLiteral("Alice")).id;
    const QString token = server.state().createSession(userId).token;
    const QString origin = originOf(server, Transport::Tls);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PreferencesStore preferences(folder.filePath(QStringLiteral("preferences.json")));
    repository::server::ApiSocialRepositoryOptions settings;
    settings.timers = std::make_shared<ManualTimers>();
    auto repository = std::make_unique<repository::server::ApiSocialRepository>(
        api::RuvexApiClient::create(token, origin, options(), false),
        api::ApiUser(api::ApiUser::Fields{userId, QStringLiteral("Alice"), QStringLiteral("Alice")}),
        preferences, settings);
    run(repository->loadFuture());

    server.log().clear();
    const auto release = run(repository->checkWindowsUpdate());
    ASSERT_TRUE(release.has_value());
    // The repository's own background reads may come and go meanwhile; the release is asked once.
    EXPECT_EQ(server.log().withPath(QStringLiteral("/v1/app/releases/windows")).size(), 1u);
    EXPECT_EQ(release->delivery(), QStringLiteral("archive"));
    EXPECT_TRUE(release->offersUpdate(release->versionCode() - 1));
    EXPECT_TRUE(release->downloadUrl().startsWith(origin + QStringLiteral("/v1/app/releases/windows/")));

    // The address serves exactly the bytes the manifest names.
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(release->downloadUrl())};
    request.setSslConfiguration(*options().sslConfiguration);
    QNetworkReply* reply = network.get(request);
    ASSERT_TRUE(waitUntil([reply] { return reply->isFinished(); }));
    const QByteArray archive = reply->readAll();
    reply->deleteLater();
    EXPECT_EQ(archive.size(), release->sizeBytes());
    EXPECT_EQ(QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex(),
              release->sha256().toLatin1());

    // Plain http is an origin to download from only on this machine (a
    // development server); other hosts are refused by the manifest's reader.
    auto plain = client(server.httpOrigin());
    const auto local = run(plain->latestWindowsRelease());
    ASSERT_TRUE(local.has_value());
    EXPECT_TRUE(
        local->downloadUrl().startsWith(server.httpOrigin() + QStringLiteral("/v1/app/releases/windows/")));

    repository.reset();
}

}  // namespace
}  // namespace corvena::apitest
