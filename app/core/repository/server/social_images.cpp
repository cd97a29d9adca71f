/*
 * Serves pictures and avatars from memory first, then by joining a load already running for the
 * same key, and otherwise by a new load that reads the disk cache before it downloads. Signed
 * links are loaded without the disk, and avatars whose address has a query go through the social
 * image path. A load notes the privacy epoch before its first wait and checks it before storing;
 * avatar loads also compare a generation that a clear raises. A flight is shared, so its value or
 * error reaches everyone waiting for it.
 */
#include "core/repository/server/social_images.h"

#include "core/api/http_client.h"
#include "core/media/media_cache.h"
#include "core/media/social_image_keys.h"

namespace corvena::repository::server {

namespace {

using Flight = std::shared_ptr<api::AsyncResult<QByteArray>>;

// Hands the outcome of a load to its flight. Callers start this without awaiting it, so an
// exception that escaped here would reach nobody and leave the flight's waiters suspended; that is
// why everything is caught and passed on.
QCoro::Task<void> settle(QCoro::Task<QByteArray> load, Flight flight) {
    try {
        QByteArray bytes = co_await std::move(load);
        flight->setValue(std::move(bytes));
    } catch (...) {
        flight->setError(std::current_exception());
    }
}

// A read of the avatar cache that takes too long counts as absent.
QCoro::Task<std::optional<QByteArray>> readWithin(media::MediaCache& cache, QString group, QString key,
                                                  std::chrono::milliseconds limit,
                                                  std::shared_ptr<api::TimerSource> timers) {
    auto result = std::make_shared<api::AsyncResult<std::optional<QByteArray>>>();
    // Timer and read race for `result`. A slow read, a failed read and a missing entry all end as
    // none, so the caller simply goes on to the download.
    const auto timer = timers->start(limit, false, [result] { result->setValue(std::nullopt); });
    // The lambda captures nothing on purpose of lifetime: parameters are moved into the
    // coroutine's frame, while captures would die with the temporary lambda at the first
    // suspension.
    [](QCoro::Task<std::optional<QByteArray>> reading,
       std::shared_ptr<api::AsyncResult<std::optional<QByteArray>>> result) -> QCoro::Task<void> {
        try {
            result->setValue(co_await std::move(reading));
        } catch (...) {
            result->setValue(std::nullopt);
        }
    }(cache.get(std::move(group), std::move(key)), result);
    auto waiting = api::AsyncResult<std::optional<QByteArray>>::wait(result);
    co_return co_await waiting;
}

// A durable write of the avatar cache, failing after `limit`.
QCoro::Task<void> writeWithin(media::MediaCache& cache, QString group, QString key, QByteArray bytes,
                              std::chrono::milliseconds limit, std::shared_ptr<api::TimerSource> timers) {
    auto result = std::make_shared<api::AsyncResult<bool>>();
    const auto timer = timers->start(limit, false, [result] {
        // Unlike in `readWithin`, running out of time is an error here, so the caller can tell a
        // failed write from a finished one.
        result->setError(std::make_exception_ptr(api::HttpTimeoutException("avatar cache write timed out")));
    });
    [](QCoro::Task<void> writing, std::shared_ptr<api::AsyncResult<bool>> result) -> QCoro::Task<void> {
        try {
            co_await std::move(writing);
            result->setValue(true);
        } catch (...) {
            result->setError(std::current_exception());
        }
    }(cache.put(std::move(group), std::move(key), std::move(bytes), true), result);
    auto waiting = api::AsyncResult<bool>::wait(result);
    co_await waiting;
}

}  // namespace

SocialImages::SocialImages(media::MediaCache& mediaCache, media::MediaCache& avatarCache,
                           SocialImageAccess access, media::AvatarDiagnostics diagnostics)
    : _mediaCache(mediaCache),
      _avatarCache(avatarCache),
      _access(std::move(access)),
      _diagnostics(std::move(diagnostics)) {}

SocialImages::~SocialImages() = default;

QString SocialImages::key(const QString& url) const {
    return media::socialImageKey(url, _access.hostRules());
}

// A storage address with a query does not count as signed; it keeps the ordinary path with the
// disk cache and has no expiry.
bool SocialImages::isSignedLink(const QString& url) const {
    return media::hasQuery(url) && !model::isCosMediaUrl(url, _access.hostRules());
}

QCoro::Task<QByteArray> SocialImages::fetch(const QString& url, bool traceAvatar) {
    if (!model::isCosMediaUrl(url, _access.hostRules())) {
        return _access.download(url, traceAvatar);
    }
    if (QUrl(url).path().endsWith(QStringLiteral("-poster.jpg"))) {
        return _access.poster(url);
    }
    return _access.storagePicture(url);
}

// Enters the flight in the map before returning, so the next request for the key joins it. `load`
// is already running when it is passed in, since QCoro tasks start eagerly. The limit ends the
// wait with an error but does not stop the load, which may still fill the caches afterwards.
SocialImages::Flight SocialImages::startFlight(std::map<QString, Flight>& flights, const QString& key,
                                               QCoro::Task<QByteArray> load,
                                               std::optional<std::chrono::milliseconds> limit) {
    auto flight = std::make_shared<api::AsyncResult<QByteArray>>();
    flights[key] = flight;
    std::shared_ptr<api::TimerHandle> timer;
    if (limit) {
        timer = _access.timers->start(*limit, false, [flight] {
            flight->setError(std::make_exception_ptr(api::HttpTimeoutException("image load timed out")));
        });
    }
    // The key is free again as soon as its flight is decided, by the load or the limit.
    [](Flight flight, std::map<QString, Flight>* flights, QString key, std::weak_ptr<int> life,
       std::shared_ptr<api::TimerHandle> timer) -> QCoro::Task<void> {
        auto waiting = api::AsyncResult<QByteArray>::wait(flight);
        try {
            co_await waiting;
        } catch (...) {
        }
        timer.reset();
        if (!life.expired()) {
            // A clear can drop this flight and a new one can take the key meanwhile. Comparing the
            // flight itself keeps the old watcher from erasing its successor, and `life` is tested
            // first because `flights` points into the object.
            if (const auto held = flights->find(key); held != flights->end() && held->second == flight) {
                flights->erase(held);
            }
        }
    }(flight, &flights, key, _life, timer);
    settle(std::move(load), flight);
    return flight;
}

// --- Social images ------------------------------------------------------------------------

QCoro::Task<QByteArray> SocialImages::socialImageBytes(QString url) {
    _access.requireActive();
    const QString cacheKey = key(url);
    // A signed link is served from memory only while its expiry lies ahead. Stored at 10:00:00 it
    // expires at 10:05:00, and a request at exactly 10:05:00 already counts as too late because of
    // `<=`. A missing expiry is treated the same way.
    if (isSignedLink(url)) {
        const auto expiry = _expiries.find(url);
        if (expiry == _expiries.end() || expiry->second <= _access.clock->now()) {
            _socialMemory.remove(cacheKey);
            _expiries.erase(url);
        }
    }
    if (auto bytes = _socialMemory.take(cacheKey)) {
        _mediaCache.diagnostics().count(QStringLiteral("memory.hits"));
        co_return *bytes;
    }
    Flight flight;
    if (const auto running = _socialLoads.find(cacheKey); running != _socialLoads.end()) {
        _mediaCache.diagnostics().count(QStringLiteral("flights.joined"));
        flight = running->second;
    } else if (isSignedLink(url)) {
        // No flight limit is given for either kind of load: `loadInviteImage` runs its own 15
        // second timer, and `loadSocialImage` sets none.
        flight = startFlight(_socialLoads, cacheKey, loadInviteImage(url), std::nullopt);
    } else {
        flight = startFlight(_socialLoads, cacheKey, loadSocialImage(url, cacheKey), std::nullopt);
    }
    auto waiting = api::AsyncResult<QByteArray>::wait(flight);
    co_return co_await waiting;
}

QCoro::Task<QByteArray> SocialImages::loadSocialImage(QString url, QString cacheKey) {
    const std::weak_ptr<int> life = _life;
    const qint64 epoch = _access.privacyEpoch();
    auto reading = _mediaCache.get(QString::fromLatin1(kSocialGroup), cacheKey);
    std::optional<QByteArray> stored = co_await std::move(reading);
    // The object may be destroyed during a wait, so `life`, which is held in the coroutine's
    // frame, is tested before any member is used again.
    if (life.expired()) {
        throw api::HttpConnectionException("image load outlived its repository");
    }
    bool downloaded = false;
    if (!stored) {
        auto fetching = fetch(url, false);
        stored = co_await std::move(fetching);
        downloaded = true;
    }
    if (life.expired()) {
        throw api::HttpConnectionException("image load outlived its repository");
    }
    // Checked for disk hits as well as downloads, and ahead of both stores, so bytes requested
    // before a privacy change enter neither the disk nor the memory.
    _access.requirePrivacyEpoch(epoch);
    if (downloaded) {
        _mediaCache.put(QString::fromLatin1(kSocialGroup), cacheKey, *stored);  // not waited for
    }
    rememberSocialImage(url, *stored);
    co_return *stored;
}

QCoro::Task<QByteArray> SocialImages::loadInviteImage(QString url) {
    const std::weak_ptr<int> life = _life;
    const qint64 epoch = _access.privacyEpoch();
    auto result = std::make_shared<api::AsyncResult<QByteArray>>();
    const auto timer = _access.timers->start(kInviteLimit, false, [result] {
        result->setError(std::make_exception_ptr(api::HttpTimeoutException("invite image timed out")));
    });
    settle(_access.download(url, false), result);
    auto waiting = api::AsyncResult<QByteArray>::wait(result);
    QByteArray bytes = co_await waiting;
    if (life.expired()) {
        throw api::HttpConnectionException("image load outlived its repository");
    }
    _access.requirePrivacyEpoch(epoch);
    // The lifetime counts from the arrival of the bytes, not from the request, so a slow download
    // does not shorten it.
    _expiries[url] = _access.clock->now().addSecs(kInviteLifetime.count());
    rememberSocialImage(url, bytes);
    co_return bytes;
}

void SocialImages::rememberSocialImage(const QString& url, const QByteArray& bytes) {
    // An image of exactly 33554432 bytes still passes. A larger one is returned to its caller but
    // not kept, so the next request has to load it again.
    if (bytes.size() > kSocialMemoryBytes) {
        return;
    }
    for (const QString& evicted : _socialMemory.put(key(url), bytes)) {
        _expiries.erase(evicted);
    }
}

// Applies the same expiry rule as `socialImageBytes` but leaves an expired entry where it is and
// starts no load.
std::optional<QByteArray> SocialImages::cachedSocialImageBytes(const QString& url) const {
    if (isSignedLink(url)) {
        const auto expiry = _expiries.find(url);
        if (expiry == _expiries.end() || expiry->second <= _access.clock->now()) {
            return std::nullopt;
        }
    }
    return _socialMemory.peek(key(url));
}

QCoro::Task<void> SocialImages::discardSocialImage(QString url) {
    _access.requireActive();
    const QString cacheKey = key(url);
    _socialMemory.remove(cacheKey);
    _expiries.erase(url);
    auto removing = _mediaCache.remove(QString::fromLatin1(kSocialGroup), cacheKey);
    co_await std::move(removing);
}

void SocialImages::forgetSocialMemory() {
    _socialMemory.clear();
    _expiries.clear();
    // Dropping the flights does not stop their loads. Callers already waiting hold the flight
    // themselves and still get its outcome, while a new request starts afresh.
    _socialLoads.clear();
}

QCoro::Task<void> SocialImages::socialLoadsSettled() {
    // The flights are copied first because a finished one erases its map entry during these waits,
    // which would invalidate an iterator into the map. Failed loads count as ended too.
    std::vector<Flight> running;
    for (const auto& [key, flight] : _socialLoads) {
        running.push_back(flight);
    }
    for (const Flight& flight : running) {
        auto waiting = api::AsyncResult<QByteArray>::wait(flight);
        try {
            co_await waiting;
        } catch (...) {
        }
    }
}

// --- Avatars ---------------------------------------------------------------------------------

QCoro::Task<QByteArray> SocialImages::avatarImageBytes(QString url) {
    _access.requireActive();
    url = url.trimmed();
    // The query is tested after trimming, and the same test in `cachedAvatarImageBytes` and
    // `discardAvatarImage` keeps all three on the same store for one address.
    if (media::hasQuery(url)) {
        auto loading = socialImageBytes(url);
        co_return co_await std::move(loading);
    }
    const QString cacheKey = key(url);
    _diagnostics.record(QStringLiteral("repository-load"), url, {.cacheKey = cacheKey});
    if (auto bytes = cachedAvatarImageBytes(url)) {
        _diagnostics.record(QStringLiteral("memory-hit"), url,
                            {.cacheKey = cacheKey, .bytes = bytes->size()});
        co_return *bytes;
    }
    Flight flight;
    if (const auto running = _avatarLoads.find(cacheKey); running != _avatarLoads.end()) {
        flight = running->second;
    } else {
        // The limit covers disk read, download and disk write together: a read that uses up its 3
        // seconds leaves 15 of the 18 for the rest.
        flight = startFlight(_avatarLoads, cacheKey, loadAvatar(url, cacheKey), kAvatarLimit);
    }
    auto waiting = api::AsyncResult<QByteArray>::wait(flight);
    co_return co_await waiting;
}

QCoro::Task<QByteArray> SocialImages::loadAvatar(QString url, QString cacheKey) {
    const std::weak_ptr<int> life = _life;
    const auto gone = [&life] {
        if (life.expired()) {
            throw api::HttpConnectionException("avatar load outlived its repository");
        }
    };
    const qint64 epoch = _access.privacyEpoch();
    const qint64 generation = _avatarGeneration;
    const QString group = QString::fromLatin1(kAvatarGroup);
    auto reading = readWithin(_avatarCache, group, cacheKey, kAvatarDiskLimit, _access.timers);
    const std::optional<QByteArray> record = co_await std::move(reading);
    gone();
    _diagnostics.record(QStringLiteral("cache-read"), url,
                        {.cacheKey = cacheKey, .bytes = record ? record->size() : 0});
    if (record) {
        const std::optional<QByteArray> image = media::avatarRecordImage(*record);
        // A record that does not yield an image and a clear that happened during the read end
        // alike: the record is removed and the image is downloaded.
        if (image && generation == _avatarGeneration) {
            _access.requirePrivacyEpoch(epoch);
            rememberAvatar(cacheKey, *image);
            _diagnostics.record(QStringLiteral("cache-hit"), url,
                                {.cacheKey = cacheKey, .bytes = image->size()});
            co_return *image;
        }
        _diagnostics.record(QStringLiteral("cache-invalid"), url,
                            {.cacheKey = cacheKey, .bytes = record->size()});
        auto removing = _avatarCache.remove(group, cacheKey);
        co_await std::move(removing);
        gone();
    }
    auto fetching = fetch(url, true);
    QByteArray bytes = co_await std::move(fetching);
    gone();
    _access.requirePrivacyEpoch(epoch);
    // After a clear the waiting callers still get their bytes, but neither memory nor disk is
    // filled again with them.
    if (generation == _avatarGeneration) {
        rememberAvatar(cacheKey, bytes);
        // The limit applies to the image, not to the slightly different record built from it. An
        // image above 10485760 bytes is offered to memory but not written to disk.
        if (bytes.size() <= kAvatarDiskBytes) {
            const QByteArray written = media::avatarRecord(bytes);
            try {
                auto writing =
                    writeWithin(_avatarCache, group, cacheKey, written, kAvatarDiskLimit, _access.timers);
                co_await std::move(writing);
                _diagnostics.record(QStringLiteral("cache-write-complete"), url,
                                    {.cacheKey = cacheKey, .bytes = written.size()});
            } catch (...) {
                // A failed or late write is only recorded. The image is already in hand, so the
                // callers still receive it.
                _diagnostics.record(QStringLiteral("cache-write-error"), url,
                                    {.cacheKey = cacheKey, .error = std::current_exception()});
            }
        }
    }
    co_return bytes;
}

void SocialImages::rememberAvatar(const QString& cacheKey, const QByteArray& bytes) {
    _avatarMemory.put(cacheKey, bytes);
}

std::optional<QByteArray> SocialImages::cachedAvatarImageBytes(const QString& url) {
    const QString trimmed = url.trimmed();
    if (media::hasQuery(trimmed)) {
        return std::nullopt;
    }
    return _avatarMemory.take(key(trimmed));
}

QCoro::Task<void> SocialImages::discardAvatarImage(QString url) {
    url = url.trimmed();
    if (media::hasQuery(url)) {
        auto discarding = discardSocialImage(url);
        co_await std::move(discarding);
        co_return;
    }
    _access.requireActive();
    const QString cacheKey = key(url);
    _avatarMemory.remove(cacheKey);
    // Without this, the next request would join a load begun before the discard instead of
    // starting its own.
    _avatarLoads.erase(cacheKey);
    auto removing = _avatarCache.remove(QString::fromLatin1(kAvatarGroup), cacheKey);
    co_await std::move(removing);
}

QCoro::Task<void> SocialImages::clearAvatarCache() {
    _access.requireActive();
    // Raised before the wait, so a load suspended right now sees the change when it resumes: one
    // that noted generation 0 finds 1 and stores nothing.
    ++_avatarGeneration;
    _avatarMemory.clear();
    _avatarLoads.clear();
    auto removing = _avatarCache.removeGroup(QString::fromLatin1(kAvatarGroup));
    co_await std::move(removing);
}

}  // namespace corvena::repository::server
