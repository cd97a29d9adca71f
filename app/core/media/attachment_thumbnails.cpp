/*
 * Finds a still image for a chat video by trying one source after another, and keeps what it finds
 * in memory and on disk. A request that memory cannot answer joins the flight running for the same
 * key or starts one; runFlight() then takes a slot, runs load() and settles the flight for its
 * waiters. Coroutines hold a weak pointer to _life and test it after a suspension before they
 * touch members, since the owner may be destroyed meanwhile. load() also notes the privacy epoch
 * and access revision at its start, to notice a change during a wait.
 */
#include "core/media/attachment_thumbnails.h"

#include "core/api/api_exceptions.h"
#include "core/base/disposed.h"
#include "core/base/errors.h"
#include "core/media/local_thumbnails.h"
#include "core/media/media_cache.h"

namespace corvena::media {

namespace {

// These answers end the load with the server's error. With any other status load() goes on: a 404
// reaches the caller, a 500 leads to a local copy.
bool isPassedOnStatus(int status) {
    return status == 401 || status == 403 || status == 404 || status == 410;
}

}  // namespace

AttachmentThumbnails::AttachmentThumbnails(MediaCache& cache, LocalThumbnails& frames, ThumbnailAccess access)
    : _cache(cache), _frames(frames), _access(std::move(access)) {}

AttachmentThumbnails::~AttachmentThumbnails() {
    // Loads still waiting for a slot end now, failing their flights.
    _life.reset();
    // _life is reset before this call, so a load woken here finds it expired and leaves the
    // members alone.
    _slots.releaseWaiting();
    // Moved out first, so nothing that setError() may resume can alter the map while it is being
    // walked.
    const auto flights = std::exchange(_flights, {});
    for (const auto& [entryKey, flight] : flights) {
        flight->setError(disposedFailure());
    }
}

// store() builds the same "<chat id>:<attachment id>" text by hand; the two must stay alike, or
// stored images are not found again.
QString AttachmentThumbnails::key(const model::MessageAttachment& attachment) {
    return attachment.chatId() + QLatin1Char(':') + attachment.id();
}

// The pointer leads into _memory and holds only until that entry is removed, so callers copy the
// bytes before they suspend. A hit does not move the entry: eviction goes by age of insertion, not
// by last use.
const QByteArray* AttachmentThumbnails::find(const QString& entryKey) const {
    for (const auto& [held, bytes] : _memory) {
        if (held == entryKey) {
            return &bytes;
        }
    }
    return nullptr;
}

void AttachmentThumbnails::remember(const QString& entryKey, const QByteArray& bytes) {
    // Dropping the old entry first keeps one per key and makes the new one the newest. Replacing
    // one of 64 leaves 63, so no other entry is evicted.
    _memory.remove_if([&entryKey](const auto& entry) { return entry.first == entryKey; });
    while (int(_memory.size()) >= kMemoryEntries) {
        _memory.pop_front();
    }
    _memory.emplace_back(entryKey, bytes);
}

std::optional<QByteArray> AttachmentThumbnails::cached(const model::MessageAttachment& attachment) const {
    if (const QByteArray* held = find(key(attachment))) {
        return *held;
    }
    return std::nullopt;
}

void AttachmentThumbnails::store(const QString& chatId, const QString& attachmentId,
                                 const QByteArray& bytes) {
    // A load still running after dispose() can arrive here; its bytes are dropped and no change is
    // raised.
    if (bytes.isEmpty() || _disposed) {
        return;
    }
    remember(chatId + QLatin1Char(':') + attachmentId, bytes);
    // The write is not awaited: memory already holds the bytes, and callers learn nothing of how
    // the write ends.
    auto writing = _cache.put(diskGroup(chatId), attachmentId, bytes);
    Q_UNUSED(writing);
    if (_access.changed) {
        _access.changed();
    }
}

QCoro::Task<std::optional<QByteArray>> AttachmentThumbnails::thumbnail(model::MessageAttachment attachment) {
    // Membership is asked before memory, so an image already held does not get round it.
    _access.requireMember(attachment.chatId());
    if (!attachment.isVideo()) {
        co_return std::nullopt;
    }
    const QString entryKey = key(attachment);
    if (const QByteArray* held = find(entryKey)) {
        _cache.diagnostics().count(QStringLiteral("memory.hits"));
        co_return *held;
    }
    Flight flight;
    if (const auto running = _flights.find(entryKey); running != _flights.end()) {
        _cache.diagnostics().count(QStringLiteral("flights.joined"));
        flight = running->second;
    } else {
        flight = std::make_shared<api::AsyncResult<std::optional<QByteArray>>>();
        // Entered before runFlight() starts, because a QCoro task runs at once up to its first
        // real suspension. A flight that finished before it was entered would never be erased.
        _flights.emplace(entryKey, flight);
        auto running_ = runFlight(attachment, flight);
        Q_UNUSED(running_);
    }
    auto waiting = api::AsyncResult<std::optional<QByteArray>>::wait(flight);
    co_return co_await waiting;
}

// Failures are caught and handed to the flight, since thumbnail() drops this task and would not
// see them.
QCoro::Task<void> AttachmentThumbnails::runFlight(model::MessageAttachment attachment, Flight flight) {
    const std::weak_ptr<int> life = _life;
    const QString entryKey = key(attachment);
    std::optional<QByteArray> bytes;
    std::exception_ptr failure;
    bool holdsSlot = false;
    try {
        auto acquiring = _slots.acquire();
        co_await std::move(acquiring);
        holdsSlot = true;
        // The wait for a slot also ends when the destructor releases the waiters, so having woken
        // does not mean the owner still exists.
        if (life.expired()) {
            throwDisposed();
        }
        auto loading = load(attachment);
        bytes = co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!life.expired()) {
        if (holdsSlot) {
            _slots.release();
        }
        // Erased before the flight is settled, so a caller who asks again on its result does not
        // join a finished flight. The comparison leaves another flight under the same key in
        // place.
        if (const auto held = _flights.find(entryKey); held != _flights.end() && held->second == flight) {
            _flights.erase(held);
        }
    }
    if (failure) {
        flight->setError(failure);
    } else {
        flight->setValue(std::move(bytes));
    }
}

QCoro::Task<std::optional<QByteArray>> AttachmentThumbnails::load(model::MessageAttachment attachment) {
    const std::weak_ptr<int> life = _life;
    const QString chatId = attachment.chatId();
    _access.requireMember(chatId);
    // Read before the first suspension, as the values check() compares with: revision 7 here and 8
    // after the disk read ends in a 409.
    const qint64 epoch = _access.privacyEpoch();
    const qint64 revision = _access.accessRevision(chatId);
    const auto check = [&] {
        // Lifetime comes first, because the tests below reach _access through the owner.
        if (life.expired()) {
            throwDisposed();
        }
        if (_access.privacyEpoch() != epoch) {
            throw api::ApiException(409, QString::fromUtf8(kPrivacyChanged));
        }
        _access.requireMember(chatId);
        if (_access.accessRevision(chatId) != revision) {
            throw api::ApiException(409, QString::fromUtf8(kAccessChanged));
        }
    };
    auto reading = _cache.get(diskGroup(chatId), attachment.id());
    const std::optional<QByteArray> disk = co_await std::move(reading);
    check();
    // An empty entry counts as a miss. A hit goes through remember() instead of store(), which
    // would write the same bytes back to disk, so the change is raised here.
    if (disk && !disk->isEmpty()) {
        remember(key(attachment), *disk);
        if (_access.changed) {
            _access.changed();
        }
        co_return disk;
    }
    // An encrypted attachment does not ask for the server's poster; without an embedded image it
    // goes straight on to a local copy.
    if (const auto& sealed = attachment.e2ee()) {
        const QByteArray embedded = sealed->thumbnailBase64()
                                        ? QByteArray::fromBase64(sealed->thumbnailBase64()->toLatin1())
                                        : QByteArray();
        if (!embedded.isEmpty()) {
            store(chatId, attachment.id(), embedded);
            co_return embedded;
        }
    } else {
        std::exception_ptr passedOn;
        QByteArray poster;
        try {
            auto asking = _access.poster(attachment);
            poster = co_await std::move(asking);
            check();
        } catch (const api::ApiException& failure) {
            if (isPassedOnStatus(failure.statusCode())) {
                passedOn = std::current_exception();
            }
            poster.clear();
        } catch (const std::exception&) {
            poster.clear();  // a frame of a local copy instead
        }
        if (passedOn) {
            std::rethrow_exception(passedOn);
        }
        // When the poster request itself failed, check() did not run, so the lifetime is tested
        // here before members are used again.
        if (life.expired()) {
            throwDisposed();
        }
        if (!poster.isEmpty()) {
            store(chatId, attachment.id(), poster);
            co_return poster;
        }
    }
    auto finding = _access.localVideoFile(attachment);
    const std::optional<QString> local = co_await std::move(finding);
    // Finding no local copy is no error. The empty result is not remembered either, so the next
    // request tries the sources again.
    if (!local || life.expired()) {
        co_return std::nullopt;
    }
    auto extracting = extractFromFile(attachment, *local);
    co_return co_await std::move(extracting);
}

// Takes no slot and joins no flight when called directly. A failure to prepare the file or grab
// the frame gives none instead of an error.
QCoro::Task<std::optional<QByteArray>> AttachmentThumbnails::extractFromFile(
    model::MessageAttachment attachment, QString path) {
    if (_disposed || !attachment.isVideo()) {
        co_return std::nullopt;
    }
    const std::weak_ptr<int> life = _life;
    try {
        auto preparing = _access.playbackPath(path, attachment);
        const QString playable = co_await std::move(preparing);
        if (life.expired()) {
            co_return std::nullopt;
        }
        auto grabbing = _frames.extractLocalVideoThumbnail(playable, kFrameEdge);
        std::optional<QByteArray> frame = co_await std::move(grabbing);
        // The lifetime must be tested before _disposed, which is itself a member of the owner.
        if (life.expired() || _disposed || !frame || frame->isEmpty()) {
            co_return std::nullopt;
        }
        store(attachment.chatId(), attachment.id(), *frame);
        co_return frame;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// Uses no flight, so two calls at once may both read the disk; removing the key before inserting
// still leaves one entry.
QCoro::Task<std::optional<QByteArray>> AttachmentThumbnails::restore(model::MessageAttachment attachment) {
    const std::weak_ptr<int> life = _life;
    _access.requireMember(attachment.chatId());
    const QString entryKey = key(attachment);
    if (const QByteArray* held = find(entryKey)) {
        _cache.diagnostics().count(QStringLiteral("memory.hits"));
        co_return *held;
    }
    auto reading = _cache.get(diskGroup(attachment.chatId()), attachment.id());
    const std::optional<QByteArray> disk = co_await std::move(reading);
    if (life.expired()) {
        throwDisposed();
    }
    // Asked again because membership may have ended during the disk read.
    _access.requireMember(attachment.chatId());
    if (!disk || disk->isEmpty()) {
        co_return std::nullopt;
    }
    // Inserted first, then trimmed to the bound (the other paths trim first).
    _memory.remove_if([&entryKey](const auto& entry) { return entry.first == entryKey; });
    _memory.emplace_back(entryKey, *disk);
    while (int(_memory.size()) > kMemoryEntries) {
        _memory.pop_front();
    }
    co_return disk;
}

}  // namespace corvena::media
