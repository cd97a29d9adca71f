#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>

#include "core/base/json_reader.h"

namespace corvena {

// The official API origin and every other host the app has built in, with
// the shipped values as defaults. Tests and local runs point them elsewhere
// (loopback) through a JSON file named by the environment variable
// CORVENA_CONFIG, whose keys are the setting names below.
class AppConfig {
public:
    static constexpr const char* kEnvironmentVariable = "CORVENA_CONFIG";

    // The shipped values.
    AppConfig();

    // The shipped values with the overrides of the file named by
    // CORVENA_CONFIG, when it is set. A file that cannot be read throws
    // StorageException; malformed JSON, an unknown setting or a bad value
    // throws FormatException: a mistaken override is never ignored.
    static AppConfig fromEnvironment();
    static AppConfig fromFile(const QString& path);
    // The shipped values with `overrides` (a JSON object) applied.
    static AppConfig withOverrides(const json::Json& overrides, const std::string& source = "configuration");

    // --- API and storage namespace -----------------------------------------
    // "officialApiOrigin": the built-in API origin ("https://host[:port]").
    const QString& officialApiOrigin() const { return _officialApiOrigin; }
    // "legacyApiHosts": the three API hosts of the earlier deployment, which
    // are read as the official origin.
    const QStringList& legacyApiHosts() const { return _legacyApiHosts; }
    // "officialDomainHosts": the official domain's apex host and the host of
    // the official API origin.
    const QStringList& officialDomainHosts() const { return _officialDomainHosts; }
    // The legacy API hosts and the official domain hosts: every host whose
    // accounts share the canonical storage origin.
    QStringList storageHosts() const;
    // "canonicalStorageOrigin": the one origin that namespaces per-account
    // stores of all storage hosts (the legacy apex host's origin).
    const QString& canonicalStorageOrigin() const { return _canonicalStorageOrigin; }

    // --- Public links --------------------------------------------------------
    // "publicWebOrigin": where shared links point.
    const QString& publicWebOrigin() const { return _publicWebOrigin; }
    QString publicWebHost() const;
    // "legacyPublicWebHost": the earlier product's public host, still read.
    const QString& legacyPublicWebHost() const { return _legacyPublicWebHost; }
    // The public web host, its "www." and "app." forms, and the legacy public
    // host with its "www." form.
    QStringList publicWebHosts() const;
    // The public web host with its "www." and "app." forms.
    QStringList qrLoginWebHosts() const;

    // --- Object storage --------------------------------------------------------
    // "currentDownloadHost", "legacyDownloadHost": the media download hosts.
    const QString& currentDownloadHost() const { return _currentDownloadHost; }
    const QString& legacyDownloadHost() const { return _legacyDownloadHost; }
    QStringList mediaHosts() const;
    // "primaryUploadHost", "secondaryUploadHost": the two upload buckets.
    const QString& primaryUploadHost() const { return _primaryUploadHost; }
    const QString& secondaryUploadHost() const { return _secondaryUploadHost; }
    QStringList uploadHosts() const;
    // "primaryUploadProviderDomain": uploads to hosts under it get the long
    // time limit.
    const QString& primaryUploadProviderDomain() const { return _primaryUploadProviderDomain; }
    // "storagePort" and "storageCaFile": the port of a development server's
    // loopback object store and the PEM file of the authority that signed its
    // certificate. Accepted only in a development setup (see below): real
    // storage is reached on 443 with the system's authorities.
    std::optional<int> storagePort() const { return _storagePort; }
    const QString& storageCaFile() const { return _storageCaFile; }
    // The official origin is plain http on this machine ("127.0.0.1",
    // "localhost", "::1") and so is every storage host: a local server that
    // nothing reaches over a network.
    bool isDevelopmentSetup() const;

    // --- Third parties and release pins --------------------------------------
    // "paymentGatewayHost": the only host a checkout link may name.
    const QString& paymentGatewayHost() const { return _paymentGatewayHost; }
    // "captchaScriptUrl": the CAPTCHA vendor's front-end script.
    const QString& captchaScriptUrl() const { return _captchaScriptUrl; }
    // "installerSignerSha256": the publisher certificate digest of installer
    // releases (64 lower-case hex digits); empty in this build, which then
    // refuses every installer release.
    const QString& installerSignerSha256() const { return _installerSignerSha256; }
    // "androidPackageName": the mobile package identifier of the app.
    const QString& androidPackageName() const { return _androidPackageName; }

    // --- Local ----------------------------------------------------------------
    // "dataDir": the app's data folder; by default the platform's local
    // application-data folder. Throws StorageException when there is none.
    QString dataDir() const;

private:
    void apply(const std::string& key, const json::Json& value, const std::string& source);
    void requireDevelopmentStorage(const std::string& source) const;

    QString _officialApiOrigin;
    QStringList _legacyApiHosts;
    QStringList _officialDomainHosts;
    QString _canonicalStorageOrigin;
    QString _publicWebOrigin;
    QString _legacyPublicWebHost;
    QString _currentDownloadHost;
    QString _legacyDownloadHost;
    QString _primaryUploadHost;
    QString _secondaryUploadHost;
    QString _primaryUploadProviderDomain;
    std::optional<int> _storagePort;
    QString _storageCaFile;
    QString _paymentGatewayHost;
    QString _captchaScriptUrl;
    QString _installerSignerSha256;
    QString _androidPackageName;
    QString _dataDir;
};

}  // namespace corvena
