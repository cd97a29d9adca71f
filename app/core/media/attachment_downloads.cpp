/*
 * Serves attachment bytes from memory, the disk cache or the fetch callback. A download answers
 * from a verified memory entry or waits on a flight, which runs one load for a key and shares its
 * outcome with the callers that joined. The load checks size and SHA-256, then asks for access
 * again before it stores the bytes. Progress listeners sit in a separate map and follow the flight
 * by key. Coroutines can outlive this object, so they hold a weak reference to `_life` and must
 * test it after a suspension before touching members.
 */
#include "core/media/attachment_downloads.h"

#include <QCryptographicHash>

#include "core/api/api_exceptions.h"
#include "core/api/media/media_digest.h"
#include "core/base/disposed.h"
#include "core/base/errors.h"
#include "core/media/media_cache.h"

namespace corvena::media {

// --- Memory -----------------------------------------------------------------------------------

const QByteArray* AttachmentMemoryCache::find(const QString& key) const {
    // The result points into the list entry and dies with it, so callers copy the bytes before
    // they insert or remove that key.
    for (const auto& [entryKey, bytes] : _entries) {
        if (entryKey == key) {
            return &bytes;
        }
    }
    return nullptr;
}

// The old entry goes first, so its length leaves `_total` before the new one is added and a key
// appears once in the list.
void AttachmentMemoryCache::insert(const QString& key, QByteArray bytes) {
    remove(key);
    _total += bytes.size();
    _entries.emplace_back(key, std::move(bytes));
    // With a 48 MiB bound, 30 MiB held and 20 MiB added make 50, so the 30 MiB entry goes and 20
    // remain. An entry larger than the whole bound pushes out everything, itself included.
    while (_total > _maxBytes && !_entries.empty()) {
        _total -= _entries.front().second.size();
        _entries.pop_front();
    }
}

void AttachmentMemoryCache::remove(const QString& key) {
    for (auto entry = _entries.begin(); entry != _entries.end(); ++entry) {
        if (entry->first == key) {
            // The length must be read before the erase destroys the entry; `_total` has to stay
            // the exact sum of the held lengths.
            _total -= entry->second.size();
            _entries.erase(entry);
            return;
        }
    }
}

void AttachmentMemoryCache::clear() {
    _entries.clear();
    _total = 0;
}

// --- Loads ------------------------------------------------------------------------------------

namespace {

// The awaitable twin of `verifies`, used for disk and fetched bytes. Both parameters are taken by
// value so that the coroutine owns them while suspended.
QCoro::Task<bool> bytesMatch(QByteArray bytes, model::MessageAttachment attachment) {
    // A wrong length settles the answer without hashing.
    if (bytes.size() != attachment.byteSize()) {
        co_return false;
    }
    auto checking = api::mediaDigestMatches(std::move(bytes), attachment.sha256().toLower());
    co_return co_await std::move(checking);
}

}  // namespace

AttachmentDownloads::AttachmentDownloads(MediaCache& cache, AttachmentAccess access,
                                         std::shared_ptr<CacheDiagnostics> diagnostics)
    : _cache(cache),
      _access(std::move(access)),
      _diagnostics(diagnostics ? std::move(diagnostics) : cache.sharedDiagnostics()) {}

AttachmentDownloads::~AttachmentDownloads() = default;

QString AttachmentDownloads::key(const model::MessageAttachment& attachment) {
    return attachment.chatId() + QLatin1Char(':') + attachment.id();
}

// Hashes on the calling thread, so memory hits are answered without suspending. `toHex` gives
// lower-case digits, hence the lowering of the attachment's digest.
bool AttachmentDownloads::verifies(const QByteArray& bytes, const model::MessageAttachment& attachment) {
    return bytes.size() == attachment.byteSize() &&
           QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() ==
               attachment.sha256().toLower().toLatin1();
}

std::optional<QByteArray> AttachmentDownloads::verifiedMemory(const QString& cacheKey,
                                                              const model::MessageAttachment& attachment) {
    const QByteArray* held = _memory.find(cacheKey);
    if (!held) {
        return std::nullopt;
    }
    if (verifies(*held, attachment)) {
        _diagnostics->count(QStringLiteral("memory.hits"));
        // The copy is made here because the callers may replace the entry that `held` points into.
        return *held;
    }
    _memory.remove(cacheKey);
    _diagnostics->count(QStringLiteral("memory.integrityFailures"));
    return std::nullopt;
}

std::optional<QByteArray> AttachmentDownloads::cached(const model::MessageAttachment& attachment) const {
    if (const QByteArray* held = _memory.find(key(attachment))) {
        return *held;
    }
    return std::nullopt;
}

// Running flights continue; one that still passes the access checks in `load` puts its bytes into
// memory afterwards.
void AttachmentDownloads::clear() {
    _memory.clear();
}

// Membership is asked before memory is consulted, so held bytes are not handed to someone who has
// lost the chat.
QCoro::Task<QByteArray> AttachmentDownloads::download(model::MessageAttachment attachment) {
    _access.requireMember(attachment.chatId());
    const QString cacheKey = key(attachment);
    if (auto hit = verifiedMemory(cacheKey, attachment)) {
        // A re-used entry is the newest again.
        _memory.insert(cacheKey, *hit);
        co_return *hit;
    }
    Flight flight;
    if (const auto running = _flights.find(cacheKey); running != _flights.end()) {
        _diagnostics->count(QStringLiteral("flights.joined"));
        flight = running->second;
    } else {
        flight = std::make_shared<api::AsyncResult<QByteArray>>();
        // The flight is registered before its task starts. The task may finish without suspending,
        // and it must find its entry to erase it; registered later, a finished flight would stay
        // in the map and be joined by later callers.
        _flights.emplace(cacheKey, flight);
        auto running_ = runFlight(attachment, flight);
        // Started eagerly; the flight carries its outcome.
        Q_UNUSED(running_);
    }
    auto waiting = api::AsyncResult<QByteArray>::wait(flight);
    co_return co_await waiting;
}

// Turns whatever `load` does into the outcome of the flight. Exceptions are caught here because
// nobody awaits this task itself.
QCoro::Task<void> AttachmentDownloads::runFlight(model::MessageAttachment attachment, Flight flight) {
    const std::weak_ptr<int> life = _life;
    const QString cacheKey = key(attachment);
    std::optional<QByteArray> bytes;
    std::exception_ptr failure;
    try {
        auto loading = load(attachment);
        bytes = co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    // The flight leaves the map before it is settled, so a waiter that calls `download` again on
    // resuming starts a new load instead of joining the ended one. The pointer comparison keeps a
    // different flight under the same key untouched.
    if (!life.expired()) {
        if (const auto held = _flights.find(cacheKey); held != _flights.end() && held->second == flight) {
            _flights.erase(held);
        }
        _received.erase(cacheKey);
    }
    // Settled even when the owner is gone, since waiters share the flight and would otherwise
    // hang.
    if (failure) {
        flight->setError(failure);
    } else {
        flight->setValue(std::move(*bytes));
    }
}

QCoro::Task<QByteArray> AttachmentDownloads::load(model::MessageAttachment attachment) {
    const std::weak_ptr<int> life = _life;
    const QString chatId = attachment.chatId();
    const QString cacheKey = key(attachment);
    _access.requireMember(chatId);
    // Both counters are read before the first suspension and compared afterwards, which reveals a
    // change of access that happened during the load.
    const qint64 epoch = _access.privacyEpoch();
    const qint64 revision = _access.accessRevision(chatId);
    const auto requireLife = [&life] {
        if (life.expired()) {
            throwDisposed();
        }
    };

    std::optional<QByteArray> disk;
    // Stickers are looked up by digest in a scope shared by all chats first. A missing or failing
    // copy falls through to the chat's own entry below.
    if (attachment.kind() == u"sticker" && !attachment.sha256().isEmpty()) {
        auto reading = _cache.get(QStringLiteral("stickers"), attachment.sha256().toLower());
        disk = co_await std::move(reading);
        requireLife();
    }
    bool fromDisk = false;
    if (disk) {
        auto checking = bytesMatch(*disk, attachment);
        fromDisk = co_await std::move(checking);
        requireLife();
    }
    if (!fromDisk) {
        auto reading = _cache.get(chatId, attachment.id());
        disk = co_await std::move(reading);
        requireLife();
        if (disk) {
            auto checking = bytesMatch(*disk, attachment);
            fromDisk = co_await std::move(checking);
            requireLife();
        }
    }
    QByteArray bytes;
    if (fromDisk) {
        bytes = std::move(*disk);
    } else {
        auto fetching =
            _access.fetch(attachment, [this, life, cacheKey](std::int64_t received, std::int64_t total) {
                if (!life.expired()) {
                    report(cacheKey, received, total);
                }
            });
        bytes = co_await std::move(fetching);
        requireLife();
        auto checking = bytesMatch(bytes, attachment);
        const bool matches = co_await std::move(checking);
        requireLife();
        // Bytes that fail the check reach neither memory nor disk.
        if (!matches) {
            throw api::ApiException(502, QString::fromUtf8(kVerifyFailed));
        }
    }
    // No suspension lies between these checks and the memory insert, so the bytes are stored under
    // the access just confirmed.
    if (_access.privacyEpoch() != epoch) {
        throw api::ApiException(409, QString::fromUtf8(kPrivacyChanged));
    }
    _access.requireMember(chatId);
    if (_access.accessRevision(chatId) != revision) {
        throw api::ApiException(409, QString::fromUtf8(kAccessChanged));
    }
    _memory.insert(cacheKey, bytes);
    // Bytes that came from disk are not written back. Fetched ones are already in memory here, so
    // a download starting during the write can be answered from there.
    if (!fromDisk) {
        auto writing = _cache.put(chatId, attachment.id(), bytes);
        co_await std::move(writing);  // never fails: a failed write leaves the disk copy missing
        requireLife();
        // The write suspended, so access may have changed again; the caller then gets the failure
        // instead of the bytes.
        if (_access.privacyEpoch() != epoch) {
            throw api::ApiException(409, QString::fromUtf8(kPrivacyChanged));
        }
        _access.requireMember(chatId);
    }
    co_return bytes;
}

void AttachmentDownloads::report(const QString& cacheKey, std::int64_t received, std::int64_t total) {
    // Recorded even without listeners, so that a caller joining later starts from the current
    // count.
    _received[cacheKey] = received;
    const auto listeners = _listeners.find(cacheKey);
    if (listeners == _listeners.end()) {
        return;
    }
    // A snapshot: a listener that leaves during the call disturbs no other.
    const auto snapshot = listeners->second;
    for (const auto& [id, listener] : snapshot) {
        listener(received, total);
    }
}

QCoro::Task<QByteArray> AttachmentDownloads::downloadWithProgress(model::MessageAttachment attachment,
                                                                  Progress onProgress) {
    const std::weak_ptr<int> life = _life;
    const QString cacheKey = key(attachment);
    const quint64 id = ++_nextListener;
    // A caller without a progress callback listens to nothing.
    if (onProgress) {
        _listeners[cacheKey][id] = onProgress;
    }
    // For an encrypted attachment the first total is the transport size, while the closing report
    // uses the plaintext size. With 1040 transported bytes for 1000 of content, a fresh load opens
    // with (0, 1040) and closes with (1000, 1000).
    const std::int64_t total =
        attachment.e2ee() ? attachment.e2ee()->transportByteSize() : attachment.byteSize();
    const auto received = _received.find(cacheKey);
    // Drops this call's listener, and the key's inner map once it is empty. It runs after a
    // suspension, hence the life test.
    const auto leave = [this, &life, &cacheKey, id] {
        if (life.expired()) {
            return;
        }
        if (const auto listeners = _listeners.find(cacheKey); listeners != _listeners.end()) {
            listeners->second.erase(id);
            if (listeners->second.empty()) {
                _listeners.erase(listeners);
            }
        }
    };
    QByteArray bytes;
    try {
        // The opening report is inside the try, so a callback that throws is unregistered too.
        if (onProgress) {
            onProgress(received == _received.end() ? 0 : received->second, total);
        }
        auto downloading = download(attachment);
        bytes = co_await std::move(downloading);
    } catch (...) {
        leave();
        throw;
    }
    leave();
    if (onProgress) {
        onProgress(bytes.size(), attachment.byteSize());
    }
    co_return bytes;
}

// Neither starts nor joins a flight and does not fetch. The membership is asked again after the
// disk read, since it may have been lost meanwhile.
QCoro::Task<std::optional<QByteArray>> AttachmentDownloads::restore(model::MessageAttachment attachment) {
    const std::weak_ptr<int> life = _life;
    _access.requireMember(attachment.chatId());
    const QString cacheKey = key(attachment);
    if (auto hit = verifiedMemory(cacheKey, attachment)) {
        co_return hit;
    }
    auto reading = _cache.get(attachment.chatId(), attachment.id());
    std::optional<QByteArray> disk = co_await std::move(reading);
    if (life.expired()) {
        throwDisposed();
    }
    _access.requireMember(attachment.chatId());
    if (!disk) {
        co_return std::nullopt;
    }
    auto checking = bytesMatch(*disk, attachment);
    const bool matches = co_await std::move(checking);
    if (life.expired()) {
        throwDisposed();
    }
    // A failing disk copy counts as none, leaving the caller free to use `download`.
    if (!matches) {
        co_return std::nullopt;
    }
    _memory.insert(cacheKey, *disk);
    co_return disk;
}

}  // namespace corvena::media
