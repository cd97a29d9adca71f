#pragma once

#include <QByteArray>
#include <QString>
#include <initializer_list>
#include <optional>
#include <string>

#include "core/base/json_reader.h"

namespace corvena {

class SecureStore;

// Seals the small JSON records that must never reach a file in the clear
// (queued texts and captions of end-to-end encrypted chats): AES-256-GCM
// under a random key of the caller's naming in the secure store, a fresh
// nonce before the sealed bytes, Base64 in all. The associated data binds a
// blob to its record, so that it cannot be moved to another one.
class RecordSeal {
public:
    // Without a secure store nothing can be sealed or opened.
    RecordSeal(SecureStore* secureStore, std::string keyName);

    // The sealed text; none when there is no key and none can be made.
    std::optional<QString> seal(const json::Json& content, const QByteArray& associatedData);
    // The record; none when the key is missing or the blob does not open to an object.
    std::optional<json::Json> open(const QString& sealed, const QByteArray& associatedData);
    // The associated data that binds a blob to the record named by `parts`.
    static QByteArray associatedData(std::initializer_list<QString> parts);
    // Forgets the key held in memory; the stored one stays.
    void forget() { _key.reset(); }

private:
    // Cached, else read; created when `create` and absent. None when it cannot be had.
    std::optional<QByteArray> key(bool create);

    SecureStore* _secureStore;
    std::string _keyName;
    std::optional<QByteArray> _key;
};

}  // namespace corvena
