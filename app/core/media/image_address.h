#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

#include "core/model/cos_media_url.h"

namespace corvena::media {

// Where the bytes of a picture's address come from.
enum class ImageRoute {
    repository,  // the service's own image route or a storage picture: the repository's loaders
    network,     // any other web picture, fetched without the account's credentials
    none,        // cannot be loaded at all; the view shows its fallback and never retries
};

// The service's image-content route ("/v1/media/images/...") with no scheme
// or with a host (an API address on any host: the repository rebases it onto
// the API's origin), or a picture's address on a storage media host, is the
// repository's. Other https addresses, and http ones on loopback, are plain
// network pictures; user information, other schemes and plain http to a
// remote host load nothing.
ImageRoute routeImageAddress(const QString& address, const model::MediaHostRules& hosts);

// "localhost", 127.0.0.0/8 and ::1.
bool isLoopbackHost(const QString& host);

// Where a server-given address of media bytes leads, and whether the
// account's token may go with the request.
struct ServerFetchTarget {
    QUrl url;
    bool withToken = false;
};

// Who may see the account's credentials and which plain addresses may be
// fetched at all.
struct MediaRequestPolicy {
    QUrl apiOrigin;            // scheme, host and port of the service
    QStringList storageHosts;  // upload buckets and download hosts of object storage

    // Only the service's own origin and the storage hosts (over https) ever
    // get the account's token; a picture anywhere else never does.
    bool mayCarryAccountToken(const QUrl& url) const;
    // An https address, or an http one on loopback (local runs and tests);
    // never one with user information.
    static bool allowsFetch(const QUrl& url);
    // An address the server gave (a path, or an absolute URL), resolved
    // against the API origin. It carries the token only when it resolves to
    // the API origin itself or an https storage host; another fetchable host
    // gets a plain request; none when it cannot be fetched at all (user
    // information, another scheme, plain http to a remote host, not a URL).
    std::optional<ServerFetchTarget> resolveServerAddress(const QString& address) const;
};

}  // namespace corvena::media
