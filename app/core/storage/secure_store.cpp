/*
 * Keeps a sorted map of named texts in memory and mirrors it to one encrypted file. Opening
 * obtains the key, takes the lock, then reads, checks and decrypts the file into the map; reads
 * and listings are answered from that map alone. Each change first seals and writes the whole
 * would-be content through `persist`, and only then touches the map, so an exception from the
 * write leaves both as they were.
 */
#include "core/storage/secure_store.h"

#include <openssl/crypto.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/base/atomic_file.h"
#include "core/base/crypto.h"
#include "core/base/errors.h"
#include "core/base/json_reader.h"

namespace corvena {
namespace {

// File: magic, version byte, nonce, ciphertext, tag. The magic and version
// are authenticated as associated data, so changing them fails like any
// other damage.
constexpr std::string_view kMagic = "CORVENA-SECURE-STORE";
constexpr char kVersion = 1;
// The magic has 20 characters, so the header takes 21 bytes and the version sits at index 20.
constexpr qsizetype kHeaderSize = static_cast<qsizetype>(kMagic.size()) + 1;
// The shortest length at which nonce and tag can both be cut out. A written file is at least two
// bytes longer, as even an empty store seals `{}`.
constexpr qsizetype kMinimumFileSize = kHeaderSize + crypto::kAesGcmNonceBytes + crypto::kAesGcmTagBytes;

QByteArray header() {
    return QByteArray(kMagic.data(), static_cast<qsizetype>(kMagic.size())) + kVersion;
}

std::string describe(const QString& path) {
    return path.toStdString();
}

// Overwrites a buffer that held secrets before it is freed.
void wipe(std::string& text) {
    if (!text.empty()) {
        OPENSSL_cleanse(text.data(), text.size());
    }
}
// Calling data() on a shared array would detach it first, and the cleansing would then hit a new
// copy and leave the original bytes. A shared array is therefore only let go.
void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty() && !bytes.isDetached()) {
        bytes = QByteArray();  // shared: another copy still owns the bytes
        return;
    }
    if (!bytes.isEmpty()) {
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    }
}

// Expects `out` to begin with the opening brace: at length 1 no comma is added, while after
// `{"a":"1"` one is. dump() throws on invalid UTF-8, which `persist` turns into a FormatException.
void appendItem(std::string& out, std::string_view name, std::string_view value) {
    out += out.size() > 1 ? "," : "";
    out += json::Json(name).dump();
    out += ':';
    out += json::Json(value).dump();
}

// Accepts only an object whose names are non-empty and whose values are strings. One bad entry
// rejects the whole content, and parse errors come out as StorageException too, so `open` reports
// damage in one way.
template <typename Items>
Items decodeItems(const QByteArray& plaintext, const std::string& damaged) {
    json::Json root;
    try {
        root = json::parse(
            std::string_view(plaintext.constData(), static_cast<std::size_t>(plaintext.size())), damaged);
    } catch (const FormatException&) {
        throw StorageException(damaged);
    }
    if (!root.is_object()) {
        throw StorageException(damaged);
    }
    Items items;
    for (const auto& [name, value] : root.items()) {
        if (!value.is_string() || name.empty()) {
            throw StorageException(damaged);
        }
        items.insert_or_assign(name, value.template get<std::string>());
    }
    return items;
}

}  // namespace

InMemoryKeyProvider::InMemoryKeyProvider(QByteArray key) : _key(std::move(key)) {
    if (_key.size() != kKeyBytes) {
        throw FormatException("A master key has 32 bytes");
    }
}

QCoro::Task<QByteArray> InMemoryKeyProvider::masterKey() {
    // Empty means that no key was given, since the other constructor accepts exactly 32 bytes.
    // Later calls return the same key.
    if (_key.isEmpty()) {
        _key = crypto::randomBytes(kKeyBytes);
    }
    co_return QByteArray(_key);  // a copy: QCoro moves from an lvalue it returns
}

// Both parameters are taken by value because the coroutine may be suspended while the key is
// fetched, and references to the caller's objects could dangle by then.
QCoro::Task<std::unique_ptr<SecureStore>> SecureStore::open(QString filePath,
                                                            std::shared_ptr<MasterKeyProvider> keys) {
    if (!keys) {
        throw StateException("SecureStore needs a master key provider");
    }
    QByteArray key;
    try {
        key = co_await keys->masterKey();
    } catch (const StorageException&) {
        throw;
    } catch (const std::exception& error) {
        // Other failures are wrapped, so a caller such as SecureStoreOpener, which catches just
        // StorageException, sees them as well.
        throw StorageException(std::string("Secure store key unavailable: ") + error.what());
    }
    if (key.size() != MasterKeyProvider::kKeyBytes) {
        throw StorageException("Secure store key has the wrong length");
    }

    // Only with the key in hand does anything touch the disk.
    const QFileInfo info(filePath);
    if (!QDir().mkpath(info.absolutePath())) {
        throw StorageException("Secure store folder cannot be created: " + describe(info.absolutePath()));
    }
    // The lock is taken before the file is read, so that another holder cannot replace the content
    // between this read and a later write. If a step below throws, unwinding releases it.
    auto lock = std::make_unique<QLockFile>(filePath + QStringLiteral(".lock"));
    lock->setStaleLockTime(0);  // stale only when its process is gone, never by age
    if (!lock->tryLock(0)) {
        if (lock->error() == QLockFile::LockFailedError) {
            throw StorageException("Secure store is already open: " + describe(filePath));
        }
        throw StorageException("Secure store cannot be locked: " + describe(filePath));
    }

    Items items;
    QFile file(filePath);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            throw StorageException("Secure store cannot be read: " + describe(filePath) + ": " +
                                   file.errorString().toStdString());
        }
        const QByteArray content = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            throw StorageException("Secure store cannot be read: " + describe(filePath));
        }
        // This check comes first because the version lookup and the slices below index into the
        // content.
        if (content.size() < kMinimumFileSize) {
            throw StorageException("Secure store file is truncated: " + describe(filePath));
        }
        if (!content.startsWith(QByteArrayView(kMagic.data(), static_cast<qsizetype>(kMagic.size())))) {
            throw StorageException("Not a secure store file: " + describe(filePath));
        }
        if (content.at(kHeaderSize - 1) != kVersion) {
            throw StorageException("Secure store file has an unknown version: " + describe(filePath));
        }
        const QByteArray nonce = content.mid(kHeaderSize, crypto::kAesGcmNonceBytes);
        const QByteArray sealed = content.mid(kHeaderSize + crypto::kAesGcmNonceBytes);
        // The associated data is rebuilt from the constants, and equals the file's first 21 bytes
        // after the two checks above.
        std::optional<QByteArray> plaintext = crypto::aes256GcmOpen(key, nonce, sealed, header());
        if (!plaintext) {
            throw StorageException(
                "Secure store cannot be opened with this device's key (sealed under another key, or "
                "damaged): " +
                describe(filePath));
        }
        items = decodeItems<Items>(*plaintext, "Secure store content is damaged: " + describe(filePath));
        wipe(*plaintext);
    }
    // The constructor is private, so make_unique cannot reach it. The lock moves into the store
    // and stays held for as long as the store lives.
    co_return std::unique_ptr<SecureStore>(
        new SecureStore(std::move(filePath), std::move(key), std::move(items), std::move(lock)));
}

SecureStore::SecureStore(QString filePath, QByteArray key, Items items, std::unique_ptr<QLockFile> lock)
    : _filePath(std::move(filePath)),
      _key(std::move(key)),
      _items(std::move(items)),
      _lock(std::move(lock)) {}

SecureStore::~SecureStore() {
    wipe(_key);
    for (auto& [name, value] : _items) {
        wipe(value);
    }
}

std::optional<std::string> SecureStore::read(std::string_view name) const {
    const auto it = _items.find(name);
    return it == _items.end() ? std::nullopt : std::optional(it->second);
}

// Persisting comes before the map is changed: if it throws, `read` still gives the old value. The
// old text is wiped before assign, which may free its buffer when the new one is longer.
void SecureStore::write(std::string_view name, std::string_view value) {
    if (name.empty()) {
        throw FormatException("A secure store item needs a name");
    }
    persist(name, &value);
    const auto it = _items.find(name);
    if (it != _items.end()) {
        wipe(it->second);
        it->second.assign(value);
    } else {
        _items.emplace(std::string(name), std::string(value));
    }
}

void SecureStore::remove(std::string_view name) {
    const auto it = _items.find(name);
    if (it == _items.end()) {
        return;
    }
    // The iterator found above stays valid, as `persist` does not modify the map.
    persist(name, nullptr);
    wipe(it->second);
    _items.erase(it);
}

// Names sharing a prefix lie next to each other in the sorted map, so the walk starts at the first
// candidate and stops at the first mismatch. With a, b1, b2 and c, the prefix b gives b1 and b2;
// an empty prefix gives every name.
std::vector<std::string> SecureStore::list(std::string_view prefix) const {
    std::vector<std::string> names;
    for (auto it = _items.lower_bound(prefix); it != _items.end() && it->first.starts_with(prefix); ++it) {
        names.push_back(it->first);
    }
    return names;
}

void SecureStore::persist(std::string_view name, const std::string_view* replacement) const {
    // The would-be content is built from the current items with the one
    // change applied, so the items change only after the file is in place.
    std::string plaintext = "{";
    try {
        // A removal counts as already placed, so nothing is inserted and the loop merely skips the
        // old entry.
        bool placed = replacement == nullptr;
        for (const auto& [existing, value] : _items) {
            // Keeps the output sorted: writing b into a and c emits it just before c. For an equal
            // name the new value goes out here and the old one is skipped below.
            if (!placed && name <= existing) {
                appendItem(plaintext, name, *replacement);
                placed = true;
            }
            if (existing != name) {
                appendItem(plaintext, existing, value);
            }
        }
        // Reached when the name sorts after the existing ones, or when there are none.
        if (!placed) {
            appendItem(plaintext, name, *replacement);
        }
    } catch (const nlohmann::json::exception&) {
        wipe(plaintext);
        throw FormatException("A secure store item must be valid UTF-8");
    }
    plaintext += '}';

    // GCM loses its protection when a nonce repeats under one key, so each write draws a new one.
    const QByteArray nonce = crypto::randomBytes(crypto::kAesGcmNonceBytes);
    // fromRawData does not copy, so the plaintext has no second buffer to wipe. The view is
    // dropped before `plaintext` is cleansed.
    QByteArray plainBytes =
        QByteArray::fromRawData(plaintext.data(), static_cast<qsizetype>(plaintext.size()));
    const QByteArray aad = header();
    const QByteArray content = aad + nonce + crypto::aes256GcmSeal(_key, nonce, plainBytes, aad);
    plainBytes = QByteArray();
    wipe(plaintext);

    writeFileAtomically(_filePath, content, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

}  // namespace corvena
