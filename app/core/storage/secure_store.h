#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QLockFile>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvena {

// Gives the 32-byte key that seals the secure store. The first call creates
// and keeps a new random key when there is none yet. Failing to reach the
// place that keeps it throws StorageException.
class MasterKeyProvider {
public:
    static constexpr int kKeyBytes = 32;

    virtual ~MasterKeyProvider() = default;
    virtual QCoro::Task<QByteArray> masterKey() = 0;
};

// Keeps the key in memory only: for tests.
class InMemoryKeyProvider final : public MasterKeyProvider {
public:
    // A random key made on first use.
    InMemoryKeyProvider() = default;
    // A given key; one of another length throws FormatException.
    explicit InMemoryKeyProvider(QByteArray key);

    QCoro::Task<QByteArray> masterKey() override;

private:
    QByteArray _key;
};

// Named text items kept in one file sealed with AES-256-GCM under the master
// key: secrets never touch the disk in the clear, and there is no fallback
// without a key. Opening waits for the key; after that every operation is a
// synchronous file operation. Each write replaces the file atomically with a
// fresh nonce; a failed write throws StorageException and changes neither
// the file nor the items. One open store per file (a lock file guards it).
// Used from one thread.
class SecureStore {
public:
    static constexpr const char* kFileName = "secure-store.bin";

    // Opens the store kept at `filePath`. A missing file is an empty store.
    // Throws StorageException when the key cannot be had (no keychain), when
    // the file is truncated, damaged or sealed under another key, or when the
    // store is already open; the file is never changed by a failed open.
    static QCoro::Task<std::unique_ptr<SecureStore>> open(QString filePath,
                                                          std::shared_ptr<MasterKeyProvider> keys);

    SecureStore(const SecureStore&) = delete;
    SecureStore& operator=(const SecureStore&) = delete;
    ~SecureStore();

    const QString& filePath() const { return _filePath; }

    std::optional<std::string> read(std::string_view name) const;
    // Names must be non-empty and both texts valid UTF-8 (FormatException).
    void write(std::string_view name, std::string_view value);
    // Nothing happens when the item does not exist.
    void remove(std::string_view name);
    // The names that begin with `prefix`, in ascending byte order.
    std::vector<std::string> list(std::string_view prefix = {}) const;

private:
    using Items = std::map<std::string, std::string, std::less<>>;

    SecureStore(QString filePath, QByteArray key, Items items, std::unique_ptr<QLockFile> lock);
    // Seals and writes the items with `name` set to `replacement` (removed
    // when null).
    void persist(std::string_view name, const std::string_view* replacement) const;

    QString _filePath;
    QByteArray _key;
    Items _items;
    std::unique_ptr<QLockFile> _lock;
};

}  // namespace corvena
