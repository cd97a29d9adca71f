#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include "core/model/cos_media_url.h"

namespace corvena {
class AppConfig;
}

namespace corvena::api {

// Where object storage lives: the two upload buckets, the two download hosts
// and the bucket provider whose uploads get the long time limit. The host
// names are settings of the build (AppConfig); hosts compare exactly.
struct StorageHosts {
    QStringList uploadHosts;  // primary bucket first
    QStringList mediaHosts;   // current download host first, then the legacy one
    QString primaryProviderDomain;
    // Real storage is reached on the default https port; a loopback store of
    // tests and local runs names its own port.
    int port = 443;

    static StorageHosts fromConfig(const AppConfig& config, int port = 443);

    bool isAllowedUploadHost(const QString& host) const { return uploadHosts.contains(host); }
    bool isAllowedMediaHost(const QString& host) const { return mediaHosts.contains(host); }
    // No port, or the storage port.
    bool allowsPort(int urlPort) const { return urlPort == -1 || urlPort == port; }
    // Where to connect for a storage URL: media addresses name no port, and a
    // loopback store listens on its own.
    QUrl connectable(QUrl url) const {
        if (url.port() == -1 && port != 443) {
            url.setPort(port);
        }
        return url;
    }
    // An https URL of an upload bucket, without user info or fragment, on the
    // storage port (query and path are the caller's to check).
    bool isUploadTarget(const QUrl& url) const;
    // The host is under the primary bucket provider's domain.
    bool isPrimaryProviderHost(const QString& host) const;
    // The rules of the media URL readers.
    model::MediaHostRules mediaHostRules() const;
};

}  // namespace corvena::api
