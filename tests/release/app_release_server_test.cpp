// The local server's Android release through the client.
#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "core/base/errors.h"
#include "support/api_test_support.h"

namespace corvena::apitest {
namespace {

class AppReleaseServerTest : public ApiServerTest {};

// Reads the release over TLS, downloads the package it names, and then asks again over plain http,
// which must be refused.
TEST_F(AppReleaseServerTest, ClientReadsTheReleaseOfItsOriginAndPackage) {
    // One server has to answer on both transports, since the last check uses its http origin.
    TestServer& server = startServer(true, true);
    const QString origin = originOf(server, Transport::Tls);
    const auto release = run(client(origin)->latestAndroidRelease());
    ASSERT_TRUE(release.has_value());
    EXPECT_EQ(release->packageName(), QStringLiteral("app.corvena.android"));
    // One version code below the release stands for an older install, which must be offered the
    // update.
    EXPECT_TRUE(release->offersUpdate(release->versionCode() - 1));
    EXPECT_TRUE(release->downloadUrl().startsWith(origin + QStringLiteral("/v1/app/releases/android/")));

    // The address serves exactly the bytes the manifest names.
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(release->downloadUrl())};
    // This request bypasses the client, so it must be given the TLS configuration of the test
    // options itself.
    request.setSslConfiguration(*options().sslConfiguration);
    QNetworkReply* reply = network.get(request);
    // The body is read only after the reply has finished, so size and hash cover the whole
    // package.
    ASSERT_TRUE(waitUntil([reply] { return reply->isFinished(); }));
    const QByteArray package = reply->readAll();
    reply->deleteLater();
    EXPECT_EQ(package.size(), release->sizeBytes());
    // toHex gives lower-case digits, so the release's hash must be lower case to match.
    EXPECT_EQ(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex(),
              release->sha256().toLatin1());

    // Plain http is no origin to download from.
    EXPECT_STREQ(failureOf<FormatException>(client(server.httpOrigin())->latestAndroidRelease()).what(),
                 "Invalid Android release");
}

}  // namespace
}  // namespace corvena::apitest
