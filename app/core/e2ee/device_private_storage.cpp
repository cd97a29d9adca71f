/*
 * Turns a missing secure store into one StateException, so that callers get a usable reference or
 * a failure.
 */
#include "core/e2ee/device_private_storage.h"

#include "core/base/errors.h"
#include "core/storage/secure_store.h"

namespace corvena::e2ee {

SecureStore& requireSecureStore(SecureStore* store) {
    if (store == nullptr) {
        throw StateException("Secure store is unavailable");
    }
    return *store;
}

std::optional<std::string> readDevicePrivateKey(const SecureStore* store, std::string_view key) {
    // The cast only lets both functions share one null check; the store is used for reading alone.
    return requireSecureStore(const_cast<SecureStore*>(store)).read(key);
}

}  // namespace corvena::e2ee
