/*
 * Decides which URLs the client may talk to and reduces them to comparable texts. Input text goes
 * through one strict parse, which returns an empty URL for invalid or relative text.
 * preferredApiUrl hands such text back unchanged, while _apiUri throws, so the two can be chained
 * and only the second reports errors.
 */
#include "core/api/api_origins.h"

#include <QRegularExpression>
#include <stdexcept>

#include "core/base/app_config.h"

namespace corvena::api {

namespace {

// QUrl::host() gives an IPv6 address without its brackets, hence the bare "::1".
bool isLoopbackHost(const QString& host) {
    return host == u"127.0.0.1" || host == u"localhost" || host == u"::1";
}

bool hasDefaultHttpsPort(const QUrl& url) {
    return url.port() == -1 || url.port() == 443;
}

bool isBareOrigin(const QUrl& url) {
    return url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment() &&
           (url.path().isEmpty() || url.path() == u"/");
}

QUrl parse(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) {
        return {};
    }
    return url;
}

}  // namespace

QString originText(const QUrl& url) {
    QUrl origin;
    origin.setScheme(url.scheme());
    origin.setHost(url.host());
    // https with port 443 and https without a port give the same text; https with 8443, or http
    // with 443, keeps the port.
    const int defaultPort = url.scheme() == u"https" ? 443 : url.scheme() == u"http" ? 80 : -1;
    if (url.port() != -1 && url.port() != defaultPort) {
        origin.setPort(url.port());
    }
    return origin.toString(QUrl::FullyEncoded);
}

QString preferredApiUrl(const QString& text, const AppConfig& config) {
    const QUrl url = parse(text);
    if (url.isEmpty() || url.scheme() != u"https" || !isBareOrigin(url)) {
        return text;
    }
    // A legacy host on another port, such as 8443, is not mapped.
    const bool legacyHost = hasDefaultHttpsPort(url) && config.legacyApiHosts().contains(url.host());
    const bool storageOrigin = originText(url) == config.canonicalStorageOrigin();
    return legacyHost || storageOrigin ? config.officialApiOrigin() : text;
}

QUrl _apiUri(const QString& text) {
    const QUrl url = parse(text);
    const bool schemeOk = url.scheme() == u"https" || (url.scheme() == u"http" && isLoopbackHost(url.host()));
    if (url.isEmpty() || url.host().isEmpty() || !schemeOk || !isBareOrigin(url)) {
        throw std::invalid_argument("API requires an HTTP(S) origin; remote servers must use HTTPS");
    }
    QUrl origin = url;
    // A lone "/" is dropped, so both accepted spellings of an origin give the same URL.
    origin.setPath(QString());
    return origin;
}

QString apiStorageOrigin(const QUrl& url, const AppConfig& config) {
    if (url.scheme() == u"https" && url.userInfo().isEmpty() && hasDefaultHttpsPort(url) &&
        config.storageHosts().contains(url.host())) {
        return config.canonicalStorageOrigin();
    }
    return originText(url);
}

bool _canHedgeRead(const QString& method, const QString& path) {
    // Anchored at both ends, so a longer path below /messages is not raced. The id part is tested
    // only for 36 hex digits or hyphens, not for their places.
    static const QRegularExpression messages(
        QRegularExpression::anchoredPattern(QStringLiteral("/v1/chats/[0-9a-fA-F-]{36}/messages(?:/sync)?")));
    return method == u"GET" &&
           (path == u"/v1/chats" || path == u"/v1/groups" || messages.match(path).hasMatch());
}

}  // namespace corvena::api
