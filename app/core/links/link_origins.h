#pragma once

#include <QString>
#include <QStringList>

namespace corvena::links {

// Where public links live. The values come from the app's configuration.
struct LinkOrigins {
    // The https origin every public link is built on, e.g. "https://example.com".
    QString publicWebOrigin;
    // An earlier public host whose links are still recognised (may be empty).
    QString legacyPublicHost;

    // The origin without a trailing slash.
    QString base() const;
    // The origin's host, its "www." and "app." forms, the legacy host and its "www." form.
    QStringList publicWebHosts() const;
    // The origin's host and its "www." and "app." forms.
    QStringList qrLoginWebHosts() const;
};

}  // namespace corvena::links
