/*
 * Builds the storage host settings from the application config and answers whether a URL or host
 * belongs to them, comparing against the stored values.
 */
#include "core/api/media/storage_hosts.h"

#include "core/base/app_config.h"

namespace corvena::api {

StorageHosts StorageHosts::fromConfig(const AppConfig& config, int port) {
    return StorageHosts{config.uploadHosts(), config.mediaHosts(), config.primaryUploadProviderDomain(),
                        port};
}

bool StorageHosts::isUploadTarget(const QUrl& url) const {
    return url.isValid() && url.scheme() == u"https" && isAllowedUploadHost(url.host()) &&
           url.userInfo().isEmpty() && !url.hasFragment() && allowsPort(url.port());
}

bool StorageHosts::isPrimaryProviderHost(const QString& host) const {
    // The added dot keeps a longer name that merely ends in the same letters from matching; an
    // empty domain matches nothing.
    return !primaryProviderDomain.isEmpty() &&
           (host == primaryProviderDomain || host.endsWith(QLatin1Char('.') + primaryProviderDomain));
}

model::MediaHostRules StorageHosts::mediaHostRules() const {
    return model::MediaHostRules{mediaHosts, uploadHosts.value(0)};
}

}  // namespace corvena::api
