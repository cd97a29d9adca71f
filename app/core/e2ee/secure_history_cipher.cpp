#include "core/e2ee/secure_history_cipher.h"

#include "core/base/service_unavailable.h"

namespace corvena::e2ee {

SecureHistoryCipher::SecureHistoryCipher(QString cacheNamespace, SecureStore* secureStore,
                                         SecureRandomBytes random)
    : _namespace(std::move(cacheNamespace)), _secureStore(secureStore), _random(std::move(random)) {}

QByteArray SecureHistoryCipher::seal(const QByteArray&) {
    throw ServiceUnavailableException("SecureHistoryCipher", "seal");
}

QByteArray SecureHistoryCipher::open(const QByteArray&) {
    throw ServiceUnavailableException("SecureHistoryCipher", "open");
}

}  // namespace corvena::e2ee
