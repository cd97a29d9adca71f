/*
 * Derives from the configured origin the base text for building links and the host lists for
 * recognising them; the public list is the QR-login list plus the legacy host.
 */
#include "core/links/link_origins.h"

#include <QUrl>

namespace corvena::links {

namespace {

QString originHost(const QString& origin) {
    return QUrl(origin).host(QUrl::FullyEncoded).toLower();
}

}  // namespace

QString LinkOrigins::base() const {
    QString origin = publicWebOrigin.trimmed();
    while (origin.endsWith(u'/')) {
        origin.chop(1);
    }
    return origin;
}

QStringList LinkOrigins::qrLoginWebHosts() const {
    const QString host = originHost(publicWebOrigin);
    if (host.isEmpty()) {
        return {};
    }
    return {host, QStringLiteral("www.") + host, QStringLiteral("app.") + host};
}

QStringList LinkOrigins::publicWebHosts() const {
    QStringList hosts = qrLoginWebHosts();
    const QString legacy = legacyPublicHost.trimmed().toLower();
    if (!legacy.isEmpty()) {
        hosts << legacy << QStringLiteral("www.") + legacy;
    }
    return hosts;
}

}  // namespace corvena::links
