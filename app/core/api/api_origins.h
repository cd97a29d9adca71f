#pragma once

#include <QString>
#include <QUrl>

namespace corvena {
class AppConfig;
}

namespace corvena::api {

// "scheme://host[:port]" with the default port left out: the text by which
// origins are compared, stored and sent.
QString originText(const QUrl& url);

// The official API origin for a URL of a legacy API host or of the canonical
// storage origin (saved accounts carry the latter); any other text unchanged.
QString preferredApiUrl(const QString& text, const AppConfig& config);

// The origin the client may talk to, with an empty path and its port kept:
// https, or http on a loopback host ("127.0.0.1", "localhost", "::1"); no user
// info, no path other than "/", no query, no fragment. Anything else throws
// std::invalid_argument "API requires an HTTP(S) origin; remote servers must use HTTPS".
QUrl _apiUri(const QString& text);

// The origin that namespaces per-account stores: the canonical storage origin
// for every host of the official service, else the URL's own origin.
QString apiStorageOrigin(const QUrl& url, const AppConfig& config);

// Only the chat list, the group list and a chat's message and sync reads are raced.
bool _canHedgeRead(const QString& method, const QString& path);

}  // namespace corvena::api
