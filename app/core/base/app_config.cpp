/*
 * Builds the app's configuration from compiled-in defaults and an optional JSON file of overrides.
 * fromEnvironment() picks the file, fromFile() reads it, and withOverrides() starts from the
 * defaults and passes each member to apply(), which validates the value through the read helpers
 * and stores it. Rules that span several settings are checked once all members are in place.
 * Failures throw with the source and, for a bad value, the setting's name, so no half-applied
 * configuration is returned. The combined host lists are computed from the fields on each call and
 * therefore follow the overrides.
 */
#include "core/base/app_config.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <algorithm>

#include "core/base/errors.h"

namespace corvena {
namespace {

// Hosts that may be reached over plain http, for tests and local servers.
bool isLoopbackHost(const QString& host) {
    return host == u"127.0.0.1" || host == u"localhost" || host == u"::1" || host == u"10.0.2.2";
}

// This machine only (no emulator host alias): where a development store may live.
bool isThisMachine(const QString& host) {
    return host == u"127.0.0.1" || host == u"localhost" || host == u"::1";
}

// The expected text completes the sentence after "must be", as in: configuration: setting
// "storagePort" must be a port number (1 to 65535).
[[noreturn]] void badValue(const std::string& source, const std::string& key, const char* expected) {
    throw FormatException(source + ": setting \"" + key + "\" must be " + expected);
}

// Checks the type first, so a number or null is reported under the setting's name instead of as an
// error of the JSON library.
QString readText(const json::Json& value, const std::string& source, const std::string& key,
                 const char* expected) {
    if (!value.is_string()) {
        badValue(source, key, expected);
    }
    return QString::fromStdString(value.get<std::string>());
}

// An https origin (http only on loopback) without path, query, fragment or
// user info, written "scheme://host[:port]".
QString readOrigin(const json::Json& value, const std::string& source, const std::string& key) {
    constexpr const char* kExpected =
        "an https origin (http only on loopback) without path, query or user info";
    const QUrl url(readText(value, source, key, kExpected), QUrl::StrictMode);
    const bool secure = url.scheme() == u"https";
    // A lone "/" is accepted as an empty path. hasQuery() and hasFragment() are also true for a
    // bare "?" or "#", so those are refused.
    if (!url.isValid() || !(secure || (url.scheme() == u"http" && isLoopbackHost(url.host()))) ||
        url.host().isEmpty() || !url.userInfo().isEmpty() || !(url.path().isEmpty() || url.path() == u"/") ||
        url.hasQuery() || url.hasFragment()) {
        badValue(source, key, kExpected);
    }
    QUrl origin;
    origin.setScheme(url.scheme());
    origin.setHost(url.host());
    // port() is -1 when the URL names none. That value passes this test too, and setPort(-1)
    // leaves the port unset.
    if (url.port() != (secure ? 443 : 80)) {
        origin.setPort(url.port());
    }
    return origin.toString();
}

// Returns the text if QUrl keeps it unchanged as a host, else an empty string. QUrl lower-cases
// hosts, so "Media.example" comes back different and is refused, as is "a.example/x", which is no
// valid host.
QString hostOf(const QString& text) {
    QUrl url;
    url.setHost(text, QUrl::StrictMode);
    return url.isValid() && url.host() == text ? text : QString();
}

QString readHost(const json::Json& value, const std::string& source, const std::string& key) {
    constexpr const char* kExpected = "a lower-case host name";
    const QString host = readText(value, source, key, kExpected);
    // Empty text needs its own test: hostOf() returns an empty string for it, which would compare
    // equal.
    if (host.isEmpty() || hostOf(host) != host) {
        badValue(source, key, kExpected);
    }
    return host;
}

// One bad item rejects the whole list. An empty array is valid and clears the default hosts;
// duplicates and order are kept.
QStringList readHostList(const json::Json& value, const std::string& source, const std::string& key) {
    if (!value.is_array()) {
        badValue(source, key, "a list of lower-case host names");
    }
    QStringList hosts;
    for (const json::Json& item : value) {
        hosts.append(readHost(item, source, key));
    }
    return hosts;
}

// Unlike readOrigin(), this allows a path, query and fragment and returns the text exactly as
// written.
QString readUrl(const json::Json& value, const std::string& source, const std::string& key) {
    constexpr const char* kExpected = "an https URL (http only on loopback)";
    const QString text = readText(value, source, key, kExpected);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() ||
        !(url.scheme() == u"https" || (url.scheme() == u"http" && isLoopbackHost(url.host())))) {
        badValue(source, key, kExpected);
    }
    return text;
}

// hasMatch() is satisfied by a match anywhere in the text, so callers must anchor their patterns
// with "^" and "$".
QString readMatching(const json::Json& value, const std::string& source, const std::string& key,
                     const QRegularExpression& pattern, const char* expected) {
    const QString text = readText(value, source, key, expected);
    if (!pattern.match(text).hasMatch()) {
        badValue(source, key, expected);
    }
    return text;
}

QStringList withPrefixes(const QString& host, std::initializer_list<const char*> prefixes) {
    QStringList hosts;
    if (host.isEmpty()) {
        return hosts;
    }
    for (const char* prefix : prefixes) {
        hosts.append(QString::fromLatin1(prefix) + host);
    }
    return hosts;
}

}  // namespace

// These values do not pass through the read helpers, so they must be written in the form those
// return: origins without a trailing slash, hosts in lower case. Members not listed start empty:
// no storage port or authority file, no installer signer digest, and no data folder, which makes
// dataDir() ask the platform.
AppConfig::AppConfig()
    : _officialApiOrigin(QStringLiteral("https://api.corvena.app")),
      _legacyApiHosts(
          {QStringLiteral("ruvex.app"), QStringLiteral("www.ruvex.app"), QStringLiteral("api.ruvex.app")}),
      _officialDomainHosts({QStringLiteral("corvena.app"), QStringLiteral("api.corvena.app")}),
      _canonicalStorageOrigin(QStringLiteral("https://ruvex.app")),
      _publicWebOrigin(QStringLiteral("https://corvena.app")),
      _legacyPublicWebHost(QStringLiteral("ruvex.app")),
      _currentDownloadHost(QStringLiteral("media.corvena.app")),
      _legacyDownloadHost(QStringLiteral("media.ruvex.app")),
      _primaryUploadHost(QStringLiteral("corvena-media-1320000000.cos.ap-guangzhou.myqcloud.com")),
      _secondaryUploadHost(QStringLiteral("corvena-media.oss-cn-hangzhou.aliyuncs.com")),
      _primaryUploadProviderDomain(QStringLiteral("myqcloud.com")),
      _paymentGatewayHost(QStringLiteral("pay.corvena.app")),
      _captchaScriptUrl(
          QStringLiteral("https://o.alicdn.com/captcha-frontend/aliyunCaptcha/AliyunCaptcha.js")),
      _androidPackageName(QStringLiteral("app.corvena.android")) {}

AppConfig AppConfig::fromEnvironment() {
    // An unset variable and an empty one read the same here; both give the shipped values.
    const QString path = qEnvironmentVariable(kEnvironmentVariable);
    return path.isEmpty() ? AppConfig() : fromFile(path);
}

AppConfig AppConfig::fromFile(const QString& path) {
    // Names the file in the read and parse errors here and, passed on, in those for single
    // settings.
    const std::string source = "configuration file " + path.toStdString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw StorageException(source + " cannot be read: " + file.errorString().toStdString());
    }
    const QByteArray content = file.readAll();
    const json::Json overrides =
        json::parse(std::string_view(content.constData(), static_cast<std::size_t>(content.size())),
                    source + " is not valid JSON");
    return withOverrides(overrides, source);
}

AppConfig AppConfig::withOverrides(const json::Json& overrides, const std::string& source) {
    // An array or a bare value is refused, while an empty object is valid and gives the shipped
    // values.
    if (!overrides.is_object()) {
        throw FormatException(source + " must hold a JSON object");
    }
    AppConfig config;
    for (const auto& [key, value] : overrides.items()) {
        config.apply(key, value, source);
    }
    // Must follow the loop: the storage settings depend on the origin and the storage hosts, which
    // may be applied after them. Checked earlier, the outcome would depend on the order of the
    // members.
    config.requireDevelopmentStorage(source);
    return config;
}

// Each branch assigns only after its value has passed, since the helpers throw before returning. A
// new setting needs its branch here; without one its key is refused as unknown.
void AppConfig::apply(const std::string& key, const json::Json& value, const std::string& source) {
    // The optional group lets an empty string through, which stands for no digest.
    static const QRegularExpression kSha256(QStringLiteral("^(?:[0-9a-f]{64})?$"));
    // Requires at least two dotted parts, each starting with a letter: "a.b" matches, "a" and
    // "a.1b" do not.
    static const QRegularExpression kPackage(
        QStringLiteral("^[A-Za-z][A-Za-z0-9_]*(?:\\.[A-Za-z][A-Za-z0-9_]*)+$"));
    if (key == "officialApiOrigin") {
        _officialApiOrigin = readOrigin(value, source, key);
    } else if (key == "legacyApiHosts") {
        _legacyApiHosts = readHostList(value, source, key);
    } else if (key == "officialDomainHosts") {
        _officialDomainHosts = readHostList(value, source, key);
    } else if (key == "canonicalStorageOrigin") {
        _canonicalStorageOrigin = readOrigin(value, source, key);
    } else if (key == "publicWebOrigin") {
        _publicWebOrigin = readOrigin(value, source, key);
    } else if (key == "legacyPublicWebHost") {
        _legacyPublicWebHost = readHost(value, source, key);
    } else if (key == "currentDownloadHost") {
        _currentDownloadHost = readHost(value, source, key);
    } else if (key == "legacyDownloadHost") {
        _legacyDownloadHost = readHost(value, source, key);
    } else if (key == "primaryUploadHost") {
        _primaryUploadHost = readHost(value, source, key);
    } else if (key == "secondaryUploadHost") {
        _secondaryUploadHost = readHost(value, source, key);
    } else if (key == "primaryUploadProviderDomain") {
        _primaryUploadProviderDomain = readHost(value, source, key);
    } else if (key == "storagePort") {
        // The range is tested in 64 bits before narrowing to int: 4294967739 is refused here,
        // whereas its low 32 bits alone would read as port 443. A string "443" or a fraction fails
        // the type test.
        if (!value.is_number_integer() || value.get<std::int64_t>() < 1 ||
            value.get<std::int64_t>() > 65535) {
            badValue(source, key, "a port number (1 to 65535)");
        }
        _storagePort = value.get<int>();
    } else if (key == "storageCaFile") {
        const QString path = readText(value, source, key, "an absolute file path");
        // A relative path would depend on the working directory of the process. Whether the file
        // exists is not checked here.
        if (path.isEmpty() || !QDir::isAbsolutePath(path)) {
            badValue(source, key, "an absolute file path");
        }
        _storageCaFile = QDir::cleanPath(path);
    } else if (key == "paymentGatewayHost") {
        _paymentGatewayHost = readHost(value, source, key);
    } else if (key == "captchaScriptUrl") {
        _captchaScriptUrl = readUrl(value, source, key);
    } else if (key == "installerSignerSha256") {
        _installerSignerSha256 =
            readMatching(value, source, key, kSha256, "empty or 64 lower-case hex digits");
    } else if (key == "androidPackageName") {
        _androidPackageName = readMatching(value, source, key, kPackage, "a package name such as \"a.b\"");
    } else if (key == "dataDir") {
        const QString path = readText(value, source, key, "an absolute folder path");
        // An empty string is refused too, so the platform's folder is chosen by leaving the
        // setting out.
        if (path.isEmpty() || !QDir::isAbsolutePath(path)) {
            badValue(source, key, "an absolute folder path");
        }
        // cleanPath() removes redundant parts, so "/data/x/../app/" is stored as "/data/app".
        _dataDir = QDir::cleanPath(path);
    } else {
        throw FormatException(source + ": unknown setting \"" + key + "\"");
    }
}

// A store port or authority of one's own would let a mistaken file weaken
// the checks of real storage: only a wholly local setup may name them.
void AppConfig::requireDevelopmentStorage(const std::string& source) const {
    // Either setting alone triggers the check.
    if ((_storagePort || !_storageCaFile.isEmpty()) && !isDevelopmentSetup()) {
        throw FormatException(source +
                              ": settings \"storagePort\" and \"storageCaFile\" need an http official origin "
                              "on loopback and loopback storage hosts");
    }
}

bool AppConfig::isDevelopmentSetup() const {
    const QUrl origin(_officialApiOrigin);
    if (origin.scheme() != u"http" || !isThisMachine(origin.host())) {
        return false;
    }
    const QStringList hosts = mediaHosts() + uploadHosts();
    return std::all_of(hosts.begin(), hosts.end(), isThisMachine);
}

// Legacy hosts come first; a host named in both lists appears twice.
QStringList AppConfig::storageHosts() const {
    return _legacyApiHosts + _officialDomainHosts;
}

QString AppConfig::publicWebHost() const {
    return QUrl(_publicWebOrigin).host();
}

QStringList AppConfig::publicWebHosts() const {
    return withPrefixes(publicWebHost(), {"", "www.", "app."}) +
           withPrefixes(_legacyPublicWebHost, {"", "www."});
}

QStringList AppConfig::qrLoginWebHosts() const {
    // Leaves the legacy host out, so a link on it counts as a public link but not as a login host.
    return withPrefixes(publicWebHost(), {"", "www.", "app."});
}

QStringList AppConfig::mediaHosts() const {
    return {_currentDownloadHost, _legacyDownloadHost};
}

QStringList AppConfig::uploadHosts() const {
    return {_primaryUploadHost, _secondaryUploadHost};
}

QString AppConfig::dataDir() const {
    if (!_dataDir.isEmpty()) {
        return _dataDir;
    }
    // The platform's answer is only a path: the folder may not exist yet, and it is not created
    // here.
    const QString location = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (location.isEmpty()) {
        throw StorageException("No application data folder on this system");
    }
    return location;
}

}  // namespace corvena
