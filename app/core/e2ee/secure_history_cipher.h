#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvena {
class SecureStore;
}

namespace corvena::e2ee {

// Secure random bytes of the given count.
using SecureRandomBytes = std::function<QByteArray(int count)>;

// A loaded history key and the work of sealing and opening, on UTF-8 text, for a
// caller that runs on a worker already. Copies share nothing with the cipher.
class HistoryPageKey {
public:
    explicit HistoryPageKey(QString key) : _key(std::move(key)) {}

    std::string seal(std::string_view history) const;
    // The errors of SecureHistoryCipher::open.
    std::string open(std::string_view sealed) const;

private:
    QString _key;
};

// Seals pages of an account's local history as "lh1." followed by a compact
// JWE (direct key, A256GCM) under a 256-bit key that lives in the secure
// store and is made on first use. The sealed text names neither chat nor
// page: the history store ties a page to its place by the text's digest.
// Construction does no I/O; the JSON and crypto work runs on a worker.
class SecureHistoryCipher {
public:
    static constexpr const char* kPrefix = "lh1.";

    SecureHistoryCipher(QString cacheNamespace, SecureStore* secureStore, SecureRandomBytes random);

    const QString& cacheNamespace() const { return _namespace; }

    QCoro::Task<QString> seal(QString history);
    // FormatException "Invalid encrypted history", "Invalid history JWE",
    // "Invalid history JWE header" or "Invalid encrypted history payload";
    // JweDecryptionException when the key does not open it.
    QCoro::Task<QString> open(QString sealed);

    // The key, made and stored when there is none (the errors of the key
    // below); for work that seals or opens many pages in one worker step.
    HistoryPageKey pageKey();

    // The secure-store name of the key.
    std::string keyName() const;

private:
    // The stored key text (43 characters), made and stored when there is none.
    // StateException "Invalid history key" when it is not 32 bytes; a failed
    // load is tried again on the next call.
    QString _loadKey();

    QString _namespace;
    SecureStore* _secureStore;
    SecureRandomBytes _random;
    std::optional<QString> _key;
};

}  // namespace corvena::e2ee
