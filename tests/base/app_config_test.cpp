/*
 * Checks the settings object in three steps: the values a default-constructed AppConfig carries,
 * the values after a JSON file named by an environment variable replaces some of them, and the
 * JSON that must be refused. Several expected values come from other getters of a default
 * AppConfig, so these checks pin how settings relate instead of repeating the shipped strings. The
 * refusal test hands parsed JSON straight to withOverrides and uses fromFile for failures of the
 * file itself.
 */
#include "core/base/app_config.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include "core/base/errors.h"

namespace corvena {
namespace {

using Json = json::Json;

TEST(AppConfigTest, ShippedValuesHangTogether) {
    const AppConfig config;
    EXPECT_TRUE(config.officialApiOrigin().startsWith(u"https://"));
    EXPECT_EQ(config.legacyApiHosts().size(), 3);
    EXPECT_EQ(config.storageHosts().size(), 5);
    // The list holds bare host names, so the origin goes through QUrl to lose its scheme before
    // the lookup.
    EXPECT_TRUE(config.storageHosts().contains(QUrl(config.officialApiOrigin()).host()));
    EXPECT_NE(config.canonicalStorageOrigin(), config.officialApiOrigin());
    EXPECT_EQ(config.publicWebHosts().size(), 5);
    EXPECT_EQ(config.qrLoginWebHosts(), (QStringList{config.publicWebHost(), "www." + config.publicWebHost(),
                                                     "app." + config.publicWebHost()}));
    // The added dot demands a real subdomain: for a domain "b.test", "a.b.test" passes and
    // "ab.test" does not.
    EXPECT_TRUE(config.primaryUploadHost().endsWith("." + config.primaryUploadProviderDomain()));
    EXPECT_TRUE(config.installerSignerSha256().isEmpty());
    EXPECT_EQ(config.dataDir(), QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
}

TEST(AppConfigTest, OverridesPointSettingsAtLoopback) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({
        "officialApiOrigin": "http://127.0.0.1:8443/",
        "canonicalStorageOrigin": "https://localhost:443",
        "publicWebOrigin": "http://localhost:9000",
        "legacyPublicWebHost": "legacy.test",
        "legacyApiHosts": [],
        "currentDownloadHost": "127.0.0.1",
        "paymentGatewayHost": "::1",
        "installerSignerSha256": "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
        "dataDir": "/tmp/corvena-test/../corvena-data"
    })");
    // Closing flushes the buffered text. fromEnvironment reads the file by its path, so an
    // unflushed write could leave it with partial JSON.
    file.close();
    qputenv(AppConfig::kEnvironmentVariable, path.toUtf8());
    const AppConfig config = AppConfig::fromEnvironment();
    // Cleared straight after loading, so later tests in the same process do not pick up this file.
    qunsetenv(AppConfig::kEnvironmentVariable);

    EXPECT_EQ(config.officialApiOrigin(), QStringLiteral("http://127.0.0.1:8443"));
    EXPECT_EQ(config.canonicalStorageOrigin(), QStringLiteral("https://localhost"));
    // The public origin's host yields three names (bare, www, app) without port 9000, and the
    // legacy host yields two (bare, www).
    EXPECT_EQ(config.publicWebHosts(),
              (QStringList{"localhost", "www.localhost", "app.localhost", "legacy.test", "www.legacy.test"}));
    // An empty legacyApiHosts list is a valid override. The result still equals the shipped
    // official hosts although both origins now point at loopback.
    EXPECT_EQ(config.storageHosts(), AppConfig().officialDomainHosts());
    EXPECT_EQ(config.mediaHosts(), (QStringList{"127.0.0.1", AppConfig().legacyDownloadHost()}));
    EXPECT_EQ(config.paymentGatewayHost(), QStringLiteral("::1"));
    EXPECT_EQ(config.installerSignerSha256().size(), 64);
    // The ".." is resolved, so "/tmp/corvena-test/.." collapses to "/tmp" before "corvena-data" is
    // added.
    EXPECT_EQ(config.dataDir(), QStringLiteral("/tmp/corvena-data"));
    // Settings not named keep their shipped values.
    EXPECT_EQ(config.secondaryUploadHost(), AppConfig().secondaryUploadHost());
}

TEST(AppConfigTest, MistakenOverridesAreErrors) {
    // The entries cover the top-level shape, unknown keys, value types and value formats. An
    // origin may not carry a path, user info or query, and host names must be lowercase.
    const char* bad[] = {
        R"([])",
        R"({"officalApiOrigin": "https://x.test"})",  // misspelt: never ignored
        R"({"officialApiOrigin": 1})",
        R"({"officialApiOrigin": "http://api.example.com"})",  // plain http off loopback
        R"({"officialApiOrigin": "https://api.example.com/v1"})",
        R"({"officialApiOrigin": "https://user@api.example.com"})",
        R"({"officialApiOrigin": "https://api.example.com?x=1"})",
        R"({"officialApiOrigin": "ftp://api.example.com"})",
        R"({"legacyApiHosts": "a.test"})",
        R"({"legacyApiHosts": ["A.test"]})",
        R"({"primaryUploadHost": "bucket.test/path"})",
        R"({"paymentGatewayHost": ""})",
        R"({"installerSignerSha256": "ABC"})",
        R"({"androidPackageName": "nodots"})",
        R"({"captchaScriptUrl": "http://cdn.example.com/x.js"})",
        R"({"dataDir": "relative/path"})",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(AppConfig::withOverrides(Json::parse(text)), FormatException);
    }

    QTemporaryDir dir;
    const QString malformed = dir.filePath(QStringLiteral("malformed.json"));
    QFile file(malformed);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The text stops after the colon, so the file opens but cannot be parsed. That gives
    // FormatException, while a file that is not there gives StorageException, which lets callers
    // tell the two apart.
    file.write("{\"officialApiOrigin\": ");
    file.close();
    EXPECT_THROW(AppConfig::fromFile(malformed), FormatException);
    EXPECT_THROW(AppConfig::fromFile(dir.filePath(QStringLiteral("missing.json"))), StorageException);
}

}  // namespace
}  // namespace corvena
