#pragma once

#include <QByteArray>
#include <QString>

#include "core/e2ee/secure_history_cipher.h"

namespace corvena::e2ee {

// The account's root secret for sealed attachments and the per-attachment key
// derivation. Construction does no I/O.
class E2eeAttachmentKeyVault {
public:
    E2eeAttachmentKeyVault(QString cacheNamespace, SecureStore* secureStore, SecureRandomBytes random);

    const QString& cacheNamespace() const { return _namespace; }

    // The 32-byte key of one attachment.
    QByteArray attachmentKey(const QString& attachmentId);

private:
    QString _namespace;
    SecureStore* _secureStore;
    SecureRandomBytes _random;
};

}  // namespace corvena::e2ee
