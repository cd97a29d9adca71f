#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "core/base/clock.h"

namespace corvena::model {

// The storage hosts that media URLs may name; their values are settings.
struct MediaHostRules {
    // Download hosts of the service (current and legacy): URLs without a query.
    QStringList mediaHosts;
    // Host of the primary upload bucket: signed URLs of chat files only.
    QString primaryBucketHost;

    bool isAllowedMediaHost(const QString& host) const {
        return mediaHosts.contains(host, Qt::CaseInsensitive);
    }
};

// An object-storage URL of a chat file or sticker that the app may download.
bool isCosMediaUrl(const std::optional<QString>& url, const MediaHostRules& hosts);
// Accepted by isCosMediaUrl and, on the bucket, signed for more than 60 more seconds.
bool isFreshCosMediaUrl(const std::optional<QString>& url, const MediaHostRules& hosts, const Clock& clock);

}  // namespace corvena::model
