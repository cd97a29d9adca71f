#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <memory>
#include <optional>

#include "core/base/serial_queue.h"
#include "core/storage/secure_store.h"

namespace corvena {

// Opens the app's secure store once, on first use (the keychain may have to
// ask the user). Without a keychain there is no store at all: the app keeps
// no secrets rather than keeping them in the clear.
class SecureStoreOpener {
public:
    SecureStoreOpener(QString filePath, std::shared_ptr<MasterKeyProvider> keys);

    // The store, or nullptr when it cannot be opened (see failure()).
    QCoro::Task<SecureStore*> open();
    // The store once opened, else nullptr.
    SecureStore* store() const { return _store.get(); }
    const std::optional<QString>& failure() const { return _failure; }

private:
    QCoro::Task<SecureStore*> _open();

    QString _filePath;
    std::shared_ptr<MasterKeyProvider> _keys;
    std::unique_ptr<SecureStore> _store;
    std::optional<QString> _failure;
    bool _attempted = false;
    SerialQueue _queue;
};

}  // namespace corvena
