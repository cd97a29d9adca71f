#include "core/session/session_storage.h"

#include "core/base/errors.h"
#include "core/storage/secure_store.h"

namespace corvena::session {

QCoro::Task<std::optional<std::string>> SecureSessionStorage::read() {
    if (_store == nullptr) {
        co_return std::nullopt;
    }
    co_return _store->read(kItemName);
}

QCoro::Task<void> SecureSessionStorage::write(std::string text) {
    if (_store == nullptr) {
        throw StorageException("Saved accounts need the system keychain");
    }
    _store->write(kItemName, text);
    co_return;
}

}  // namespace corvena::session
