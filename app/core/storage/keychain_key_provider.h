#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>

#include "core/base/serial_queue.h"
#include "core/storage/secure_store.h"

namespace corvena {

// Keeps the secure store's master key in the operating system's keychain
// (QtKeychain, never its plaintext fallback). The first call reads the key,
// or creates and stores a random one when the keychain has none; later calls
// answer the cached key. Calls are serialised, so two first calls cannot make
// two keys. Without a reachable keychain every call throws StorageException.
// Must outlive the tasks it hands out.
class KeychainKeyProvider final : public MasterKeyProvider {
public:
    static constexpr const char* kService = "Corvena";
    static constexpr const char* kEntry = "secure-store-master-key";

    // `timeout` bounds each keychain call, which may wait for the user to
    // unlock the keychain.
    explicit KeychainKeyProvider(QString service = QString::fromLatin1(kService),
                                 QString entry = QString::fromLatin1(kEntry),
                                 std::chrono::milliseconds timeout = std::chrono::minutes(2));

    QCoro::Task<QByteArray> masterKey() override;

private:
    QCoro::Task<QByteArray> loadOrCreate();

    QString _service;
    QString _entry;
    std::chrono::milliseconds _timeout;
    QByteArray _key;
    SerialQueue _queue;
};

}  // namespace corvena
