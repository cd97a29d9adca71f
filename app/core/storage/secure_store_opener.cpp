/*
 * Runs the opening of the secure store through a queue, so overlapping callers share one attempt
 * and get the same pointer, which this object owns.
 */
#include "core/storage/secure_store_opener.h"

#include "core/base/errors.h"

namespace corvena {

SecureStoreOpener::SecureStoreOpener(QString filePath, std::shared_ptr<MasterKeyProvider> keys)
    : _filePath(std::move(filePath)), _keys(std::move(keys)) {}

QCoro::Task<SecureStore*> SecureStoreOpener::open() {
    return _queue.run([this] { return _open(); });
}

QCoro::Task<SecureStore*> SecureStoreOpener::_open() {
    if (!_attempted) {
        // Set before the await, so a failed attempt is remembered too: later calls return nullptr
        // without retrying.
        _attempted = true;
        try {
            _store = co_await SecureStore::open(_filePath, _keys);
        } catch (const StorageException& e) {
            _failure = QString::fromUtf8(e.what());
            qWarning("Corvena: the secure store is not available: %s", e.what());
        }
    }
    co_return _store.get();
}

}  // namespace corvena
