#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>

namespace corvena {
class SecureStore;
class SecureStoreOpener;
}  // namespace corvena

namespace corvena::session {

// Where the session vault keeps its one document.
class SessionStorage {
public:
    virtual ~SessionStorage() = default;
    virtual QCoro::Task<std::optional<std::string>> read() = 0;
    virtual QCoro::Task<void> write(std::string text) = 0;
};

// The vault's document as the secure-store item "ruvex_account_sessions_v1".
// Without a secure store (no keychain) nothing is stored: reads find nothing
// and writes fail with StorageException, so a token never lands in the clear.
class SecureSessionStorage final : public SessionStorage {
public:
    static constexpr const char* kItemName = "ruvex_account_sessions_v1";

    // An open store, or none (no keychain): then the document lives in
    // memory for this run only, never in a file.
    explicit SecureSessionStorage(SecureStore* store);
    // The app's store, opened when the vault first needs it.
    explicit SecureSessionStorage(SecureStoreOpener& opener);

    QCoro::Task<std::optional<std::string>> read() override;
    QCoro::Task<void> write(std::string text) override;

private:
    std::function<QCoro::Task<SecureStore*>()> _store;
    std::optional<std::string> _memory;
};

}  // namespace corvena::session
