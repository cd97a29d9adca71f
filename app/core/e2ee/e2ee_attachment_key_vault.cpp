/*
 * Derives a repeatable key for each attachment identity from one 32-byte root per namespace, so
 * only the root is stored. keyFor gets it from _root, which reads it from the secure store, or
 * makes and saves it on first use, and then keeps it in memory.
 */
#include "core/e2ee/e2ee_attachment_key_vault.h"

#include <stdexcept>

#include "core/base/crypto.h"
#include "core/base/errors.h"
#include "core/e2ee/device_private_storage.h"
#include "core/e2ee/jwe_compact.h"
#include "core/storage/secure_store.h"

namespace corvena::e2ee {

E2eeAttachmentKeyVault::E2eeAttachmentKeyVault(QString cacheNamespace, SecureStore* secureStore,
                                               SecureRandomBytes random)
    : _namespace(std::move(cacheNamespace)), _secureStore(secureStore), _random(std::move(random)) {}

std::string E2eeAttachmentKeyVault::rootKeyName() const {
    return "corvena.attachment-key.v1." + _namespace.toStdString();
}

QByteArray E2eeAttachmentKeyVault::_root() {
    if (_rootBytes) {
        return *_rootBytes;
    }
    // A failed attempt is remembered, and later calls rethrow the same exception without going to
    // the store again.
    if (_rootFailure) {
        std::rethrow_exception(_rootFailure);
    }
    try {
        if (const auto stored = readDevicePrivateKey(_secureStore, rootKeyName())) {
            QByteArray root = decodeBase64Url(*stored);
            // A stored root of the wrong size is refused, not replaced: a new root would change
            // the keys derived from it.
            if (root.size() != 32) {
                throw StateException("Invalid attachment key");
            }
            _rootBytes = root;
        } else {
            const QByteArray root = _random(32);
            if (root.size() != 32) {
                throw StateException("Invalid attachment key");
            }
            // Saved before it is cached, so no key is derived from a root that could not be
            // stored.
            requireSecureStore(_secureStore).write(rootKeyName(), base64UrlNoPad(root).toStdString());
            _rootBytes = root;
        }
    } catch (...) {
        _rootFailure = std::current_exception();
        throw;
    }
    return *_rootBytes;
}

QCoro::Task<QString> E2eeAttachmentKeyVault::keyFor(QString identity) {
    if (identity.isEmpty() || identity.size() > 4096) {
        throw std::invalid_argument("Invalid attachment key identity");
    }
    const QByteArray root = _root();
    // The 32-byte MAC becomes 43 characters of text, the form in which the attachment cipher takes
    // its keys.
    const QByteArray mac = crypto::hmacSha256(root, "corvena.attachment.v1|" + identity.toUtf8());
    co_return QString::fromLatin1(base64UrlNoPad(mac));
}

}  // namespace corvena::e2ee
