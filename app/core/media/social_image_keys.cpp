/*
 * Derives cache keys from the URL text alone, and pairs avatar bytes with a digest that is checked
 * when they are read back.
 */
#include "core/media/social_image_keys.h"

#include <QCryptographicHash>
#include <QUrl>

namespace corvena::media {

bool hasQuery(const QString& url) {
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && parsed.hasQuery();
}

QString socialImageKey(const QString& url, const model::MediaHostRules& hosts) {
    if (model::isCosMediaUrl(url, hosts)) {
        const qsizetype query = url.indexOf(u'?');
        // The trailing "?" is added even without a query, so "a.jpg" and "a.jpg?x=1" both give
        // "a.jpg?".
        return (query < 0 ? url : url.left(query)) + u'?';
    }
    const QUrl parsed(url, QUrl::StrictMode);
    // A query or fragment may matter here, so such a URL stays its own key.
    if (!parsed.isValid() || parsed.hasQuery() || parsed.hasFragment()) {
        return url;
    }
    if (parsed.path().startsWith(QStringLiteral("/v1/media/images/"))) {
        return parsed.path();
    }
    return url;
}

QByteArray avatarRecord(const QByteArray& image) {
    return QCryptographicHash::hash(image, QCryptographicHash::Sha256) + image;
}

std::optional<QByteArray> avatarRecordImage(const QByteArray& record) {
    // A record of exactly 32 bytes is refused too, so an empty image is never returned.
    if (record.size() <= kAvatarDigestBytes) {
        return std::nullopt;
    }
    QByteArray image = record.mid(kAvatarDigestBytes);
    if (QCryptographicHash::hash(image, QCryptographicHash::Sha256) != record.left(kAvatarDigestBytes)) {
        return std::nullopt;
    }
    return image;
}

}  // namespace corvena::media
