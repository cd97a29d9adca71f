#include "core/e2ee/e2ee_attachment_key_vault.h"

#include "core/base/service_unavailable.h"

namespace corvena::e2ee {

E2eeAttachmentKeyVault::E2eeAttachmentKeyVault(QString cacheNamespace, SecureStore* secureStore,
                                               SecureRandomBytes random)
    : _namespace(std::move(cacheNamespace)), _secureStore(secureStore), _random(std::move(random)) {}

QByteArray E2eeAttachmentKeyVault::attachmentKey(const QString&) {
    throw ServiceUnavailableException("E2eeAttachmentKeyVault", "attachmentKey");
}

}  // namespace corvena::e2ee
