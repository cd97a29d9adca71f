#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <exception>
#include <optional>

#include "core/e2ee/secure_history_cipher.h"

namespace corvena::e2ee {

// The account's root secret for sealed attachments and the per-attachment key
// derivation: HMAC-SHA-256 of the root over "corvena.attachment.v1|" and the
// item's identity, so a retry of the same item derives the same key. The root
// is made once per namespace and kept in the secure store; the outcome of the
// first load, a failure included, answers every later call of this vault.
// Construction does no I/O.
class E2eeAttachmentKeyVault {
public:
    E2eeAttachmentKeyVault(QString cacheNamespace, SecureStore* secureStore, SecureRandomBytes random);

    const QString& cacheNamespace() const { return _namespace; }
    std::string rootKeyName() const;

    // The 43-character key text. std::invalid_argument "Invalid attachment key
    // identity" for an empty identity or one over 4096 UTF-16 units; StateException
    // "Invalid attachment key" when the stored root is not 32 bytes.
    QCoro::Task<QString> keyFor(QString identity);

private:
    QByteArray _root();

    QString _namespace;
    SecureStore* _secureStore;
    SecureRandomBytes _random;
    std::optional<QByteArray> _rootBytes;
    std::exception_ptr _rootFailure;
};

}  // namespace corvena::e2ee
