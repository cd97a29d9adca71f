#include "core/api/media/development_storage.h"

#include <QFile>
#include <QSslCertificate>

#include "core/base/app_config.h"
#include "core/base/errors.h"

namespace corvena::api {

std::optional<MediaTransferOptions> developmentMediaTransfers(const AppConfig& config) {
    // AppConfig takes these settings only in a development setup; the check
    // stays here too so that no other path to a config can widen it.
    if (!config.isDevelopmentSetup() || (!config.storagePort() && config.storageCaFile().isEmpty())) {
        return std::nullopt;
    }
    MediaTransferOptions options;
    options.storagePort = config.storagePort().value_or(443);
    if (!config.storageCaFile().isEmpty()) {
        QFile file(config.storageCaFile());
        if (!file.open(QIODevice::ReadOnly)) {
            throw StorageException("storage CA file " + config.storageCaFile().toStdString() +
                                   " cannot be read: " + file.errorString().toStdString());
        }
        const QList<QSslCertificate> authorities = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        if (authorities.isEmpty()) {
            throw StorageException("storage CA file " + config.storageCaFile().toStdString() +
                                   " holds no PEM certificate");
        }
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(authorities);
        options.sslConfiguration = tls;
    }
    return options;
}

}  // namespace corvena::api
