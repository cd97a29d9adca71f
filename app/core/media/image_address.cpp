/*
 * Decides where a picture's bytes may come from and whether a request may carry the account's
 * token. Both routeImageAddress and resolveServerAddress trim and strictly parse the text, then
 * use allowsFetch as the common gate for plain web requests. mayCarryAccountToken passes the same
 * gate before it compares origins and storage hosts. The code only inspects addresses: it keeps no
 * state and sends nothing.
 */
#include "core/media/image_address.h"

#include <QHostAddress>

namespace corvena::media {

namespace {

const QString kImageRoutePrefix = QStringLiteral("/v1/media/images/");

bool isWebScheme(const QString& scheme) {
    return scheme == u"https" || scheme == u"http";
}

int effectivePort(const QUrl& url) {
    return url.port(url.scheme() == u"https" ? 443 : url.scheme() == u"http" ? 80 : -1);
}

}  // namespace

bool isLoopbackHost(const QString& host) {
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool MediaRequestPolicy::allowsFetch(const QUrl& url) {
    if (!url.isValid() || !url.userInfo().isEmpty() || url.host().isEmpty()) {
        return false;
    }
    if (url.scheme() == u"https") {
        return true;
    }
    return url.scheme() == u"http" && isLoopbackHost(url.host());
}

bool MediaRequestPolicy::mayCarryAccountToken(const QUrl& url) const {
    if (!allowsFetch(url)) {
        return false;
    }
    const bool apiOriginMatches = url.scheme() == apiOrigin.scheme() &&
                                  url.host().compare(apiOrigin.host(), Qt::CaseInsensitive) == 0 &&
                                  effectivePort(url) == effectivePort(apiOrigin);
    if (apiOriginMatches) {
        return true;
    }
    return url.scheme() == u"https" && storageHosts.contains(url.host(), Qt::CaseInsensitive);
}

std::optional<ServerFetchTarget> MediaRequestPolicy::resolveServerAddress(const QString& address) const {
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    const QUrl given(trimmed, QUrl::StrictMode);
    // "user@host" inside an address is how a host is smuggled past a reader.
    if (!given.isValid() || !given.userInfo().isEmpty() || trimmed.contains(QLatin1Char('\\'))) {
        return std::nullopt;
    }
    // A path takes the API's scheme, host and port; an absolute address replaces them. The checks
    // below run on the result because "//host/a" has no scheme of its own until it is resolved.
    const QUrl resolved = apiOrigin.resolved(given);
    if (!isWebScheme(resolved.scheme()) || !allowsFetch(resolved)) {
        return std::nullopt;
    }
    return ServerFetchTarget{resolved, mayCarryAccountToken(resolved)};
}

ImageRoute routeImageAddress(const QString& address, const model::MediaHostRules& hosts) {
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty()) {
        return ImageRoute::none;
    }
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || !url.userInfo().isEmpty()) {
        return ImageRoute::none;
    }
    const bool serviceRoute =
        url.path().startsWith(kImageRoutePrefix) && (url.scheme().isEmpty() || !url.host().isEmpty());
    // Storage media hosts name no port; only the repository's storage client
    // knows where a local store listens.
    const bool storagePicture = hosts.isAllowedMediaHost(url.host()) && model::isCosMediaUrl(trimmed, hosts);
    if (serviceRoute || storagePicture) {
        return ImageRoute::repository;
    }
    if (isWebScheme(url.scheme()) && MediaRequestPolicy::allowsFetch(url)) {
        return ImageRoute::network;
    }
    return ImageRoute::none;
}

}  // namespace corvena::media
