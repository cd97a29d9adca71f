#include "core/session/session_storage.h"

#include "core/base/errors.h"
#include "core/storage/secure_store.h"
#include "core/storage/secure_store_opener.h"

namespace corvena::session {

namespace {

QCoro::Task<SecureStore*> given(SecureStore* store) {
    co_return store;
}

}  // namespace

SecureSessionStorage::SecureSessionStorage(SecureStore* store) : _store([store] { return given(store); }) {}

SecureSessionStorage::SecureSessionStorage(SecureStoreOpener& opener)
    : _store([&opener] { return opener.open(); }) {}

QCoro::Task<std::optional<std::string>> SecureSessionStorage::read() {
    SecureStore* const store = co_await _store();
    if (store == nullptr) {
        // A copy: QCoro moves from a named lvalue given to co_return.
        co_return std::optional<std::string>(_memory);
    }
    co_return store->read(kItemName);
}

QCoro::Task<void> SecureSessionStorage::write(std::string text) {
    SecureStore* const store = co_await _store();
    if (store == nullptr) {
        // Without a keychain the sign-in still works; it is forgotten at exit.
        _memory = std::move(text);
        co_return;
    }
    store->write(kItemName, text);
}

}  // namespace corvena::session
