/*
 * Turns chat attachments into local files a player can open, downloading and verifying them when
 * the cache has no copy. Callers asking for the same video share one flight, whose job tries the
 * playable copy, then the raw copy, then a download. Background caching passes through a bounded
 * queue and ends in the same flights. Coroutines hold a weak `_life` and, where access matters, a
 * Guard, and test them after waiting, since the object or the member's rights may be gone by then.
 * VideoPlaybackPaths separately gives a file the extension its content type calls for.
 */
#include "core/media/playable_videos.h"

#include <qcoro/qcorofuture.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

#include "core/api/api_exceptions.h"
#include "core/api/media/media_digest.h"
#include "core/base/disposed.h"
#include "core/base/errors.h"
#include "core/base/service_unavailable.h"
#include "core/media/flight_settling.h"
#include "core/media/media_cache.h"
#include "core/model/cos_media_url.h"
#include "core/model/video_cache_progress.h"

namespace corvena::media {

namespace {

const QString kMp4 = QStringLiteral(".mp4");

// Upper-case digits do not match, so callers lower the text first.
bool isLowerHex64(const QString& text) {
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
    return pattern.match(text).hasMatch();
}

// A missing member, a member of another type and a value that is no object all answer none. In the
// identity comparison of downloadTarget none is unequal to any text, so an incomplete reply is
// refused.
std::optional<QString> jsonText(const api::Json& object, const char* name) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

// Text and fractional numbers answer none; there is no rounding.
std::optional<std::int64_t> jsonInteger(const api::Json& object, const char* name) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto found = object.find(name);
    if (found == object.end() || !found->is_number_integer()) {
        return std::nullopt;
    }
    return found->get<std::int64_t>();
}

// Works on paths whose file was already moved away, which is the normal case after a successful
// store.
void removeQuietly(const std::optional<QString>& path) {
    if (path && QFileInfo::exists(*path)) {
        QFile::remove(*path);
    }
}

// The statuses that downloadH264Variant hands to its caller; any other API failure there just
// means that no variant is available.
bool isPassedOnStatus(int status) {
    return status == 401 || status == 403 || status == 404 || status == 410;
}

}  // namespace

// --- Playback paths ---------------------------------------------------------------------------

QString VideoPlaybackPaths::extensionFor(const QString& contentType) {
    // Parameters are cut off first: "Video/WebM; codecs=vp9" becomes "video/webm" and gives
    // ".webm". Unknown and empty types end up as ".mp4".
    const QString type = contentType.toLower().section(QLatin1Char(';'), 0, 0).trimmed();
    if (type == u"video/quicktime") {
        return QStringLiteral(".mov");
    }
    if (type == u"video/webm") {
        return QStringLiteral(".webm");
    }
    return kMp4;
}

// The life token goes first, so that a run resumed later leaves the job map alone. The map is
// emptied before the errors are set, because a waiter woken by one of them must not meet a map
// that is being walked.
VideoPlaybackPaths::~VideoPlaybackPaths() {
    _life.reset();
    const auto jobs = std::exchange(_jobs, {});
    for (const auto& [key, job] : jobs) {
        job->setError(disposedFailure());
    }
}

// Web addresses are returned at once without a check of size or digest. For local files, callers
// with the same path, type, size and digest share one job, so the side copy is not written twice
// at the same time.
QCoro::Task<QString> VideoPlaybackPaths::ensure(QString pathOrUrl, QString contentType, std::int64_t byteSize,
                                                std::optional<QString> sha256Hex) {
    QString path =
        pathOrUrl.startsWith(QStringLiteral("file://")) ? QUrl(pathOrUrl).toLocalFile() : pathOrUrl.trimmed();
    if (path.startsWith(QStringLiteral("https://")) || path.startsWith(QStringLiteral("http://"))) {
        co_return path;
    }
    const QString key = path + QLatin1Char(':') + contentType + QLatin1Char(':') + QString::number(byteSize) +
                        QLatin1Char(':') + sha256Hex.value_or(QString());
    Job job;
    if (const auto running = _jobs.find(key); running != _jobs.end()) {
        job = running->second;
    } else {
        job = std::make_shared<api::AsyncResult<QString>>();
        // Entered before run starts, since run begins at once and may finish without suspending.
        // It then removes the entry itself; an entry added afterwards would stay and answer later
        // calls with an old result.
        _jobs.emplace(key, job);
        // Dropping the task does not stop the coroutine. Its outcome reaches the callers through
        // `job`.
        auto running_ = run(key, path, contentType, byteSize, sha256Hex, job);
        Q_UNUSED(running_);
    }
    auto waiting = api::AsyncResult<QString>::wait(job);
    co_return co_await waiting;
}

// Nobody awaits this task, so every failure is caught and passed on through the job. The arguments
// are taken by value because the frame can outlive the call of ensure.
QCoro::Task<void> VideoPlaybackPaths::run(QString key, QString path, QString contentType,
                                          std::int64_t byteSize, std::optional<QString> sha256Hex, Job job) {
    const std::weak_ptr<int> life = _life;
    std::optional<QString> answer;
    std::exception_ptr failure;
    try {
        auto preparing = prepare(path, contentType, byteSize, sha256Hex);
        answer = co_await std::move(preparing);
    } catch (...) {
        failure = std::current_exception();
    }
    // Once the owner is gone only locals are touched. The comparison with `job` keeps an entry
    // that another run placed under the same key.
    if (!life.expired()) {
        if (const auto held = _jobs.find(key); held != _jobs.end() && held->second == job) {
            // Removed before the job is settled, so a waiter that asks again right away starts a
            // new run instead of joining the finished one.
            _jobs.erase(held);
        }
    }
    if (failure) {
        job->setError(failure);
    } else {
        job->setValue(std::move(*answer));
    }
}

QCoro::Task<QString> VideoPlaybackPaths::prepare(QString path, QString contentType, std::int64_t byteSize,
                                                 std::optional<QString> sha256Hex) {
    const QFileInfo source(path);
    // The file must have exactly the announced size; a shorter file counts as an incomplete
    // download, and a size of zero is refused.
    if (!source.isFile() || byteSize <= 0 || source.size() != byteSize) {
        throw FormatException(kIncomplete);
    }
    const QString extension = extensionFor(contentType);
    // A file that already has the right extension is used where it is, without hashing.
    if (path.toLower().endsWith(extension)) {
        co_return path;
    }
    QString digest = sha256Hex.value_or(QString()).trimmed().toLower();
    const bool known = isLowerHex64(digest);
    // A missing or malformed digest is replaced by the digest of the source file itself. The later
    // comparisons then show that the copy equals the source, not that the source is what the
    // sender meant.
    if (!known) {
        auto hashing = api::attachmentFileDigest(path, byteSize);
        digest = co_await std::move(hashing);
    }
    // For a WebM source "/m/ab" this gives "/m/ab.", the digest and ".webm". With the digest in
    // the name, changed content gets another side file.
    const QString side = path + QLatin1Char('.') + digest + extension;
    if (QFileInfo(side).isFile() && QFileInfo(side).size() == byteSize) {
        // A caller's digest is part of the name, so the size is enough here. Without one, the side
        // file is hashed and compared with the source before it is reused.
        if (known) {
            co_return side;
        }
        auto hashing = api::attachmentFileDigest(side, byteSize);
        if (co_await std::move(hashing) == digest) {
            co_return side;
        }
    }
    const QString partial = side + QStringLiteral(".partial");
    std::exception_ptr failure;
    try {
        // QFile::copy does not overwrite, so a partial file left from an earlier attempt would
        // make the copy fail.
        QFile::remove(partial);
        auto copying = QtConcurrent::run([path, partial] { return QFile::copy(path, partial); });
        const bool copied = co_await std::move(copying);
        bool verified = copied && QFileInfo(partial).size() == byteSize;
        if (verified) {
            // Hashes the copy rather than the source, which also catches a source that changed
            // while it was being copied.
            auto hashing = api::attachmentFileDigest(partial, byteSize);
            verified = co_await std::move(hashing) == digest;
        }
        if (!verified) {
            throw FormatException(kChanged);
        }
        // QFile::rename does not replace an existing file. The verified copy is complete by now,
        // so the old side file is given up only at the last moment.
        QFile::remove(side);
        if (!QFile::rename(partial, side)) {
            throw FormatException(kChanged);
        }
    } catch (const FormatException&) {
        failure = std::current_exception();
    } catch (const StateException&) {
        // The copy changed size under the digest.
        failure = std::make_exception_ptr(FormatException(kChanged));
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs on both outcomes: after the rename there is nothing left to remove, after a failure
    // this drops the incomplete copy before the exception goes on.
    QFile::remove(partial);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return side;
}

// --- Playable videos --------------------------------------------------------------------------

PlayableVideos::PlayableVideos(MediaCache& cache, VideoAccess access,
                               repository::VideoCacheProgress& progress)
    : _cache(cache), _access(std::move(access)), _progress(progress) {}

// dispose comes first and settles the queued background jobs while all members still exist. Only
// then does the life token go, and flights still running are failed for their waiters.
PlayableVideos::~PlayableVideos() {
    dispose();
    // Whoever waits for a download that outlives this object hears the end now.
    _life.reset();
    const auto flights = std::exchange(_flights, {});
    for (const auto& [key, flight] : flights) {
        flight->setError(disposedFailure());
    }
}

// The prefix keeps this entry apart from the raw bytes, which are cached in the same group under
// the bare attachment id.
QString PlayableVideos::playableKey(const model::MessageAttachment& attachment) {
    return QStringLiteral("video-playable-v1:") + flightKey(attachment);
}

QString PlayableVideos::h264Key(const model::MessageAttachment& attachment) {
    return QStringLiteral("video-playable-h264-v1:") + flightKey(attachment);
}

// Contains the digest, so new content under an unchanged attachment id gets its own flight,
// progress entry and cached files.
QString PlayableVideos::flightKey(const model::MessageAttachment& attachment) {
    return attachment.chatId() + QLatin1Char(':') + attachment.id() + QLatin1Char(':') +
           attachment.sha256().toLower();
}

// Remembers the privacy epoch and the access revision at the start of an operation. check compares
// them after each wait to notice changes made meanwhile.
PlayableVideos::Guard PlayableVideos::capture(const QString& chatId) const {
    _access.requireMember(chatId);
    return Guard{chatId, _access.privacyEpoch(), _access.accessRevision(chatId)};
}

// The life test has to be first, as everything after it reads members. A changed epoch is reported
// before membership is asked, so callers see the privacy change as the reason.
void PlayableVideos::check(const Guard& guard, const std::weak_ptr<int>& life) const {
    if (life.expired()) {
        throwDisposed();
    }
    if (_access.privacyEpoch() != guard.epoch) {
        throw api::ApiException(409, QString::fromUtf8(kPrivacyChanged));
    }
    _access.requireMember(guard.chatId);
    if (_access.accessRevision(guard.chatId) != guard.revision) {
        throw api::ApiException(409, QString::fromUtf8(kAccessChanged));
    }
}

// None removes the entry, a number sets it. Fractions strictly between 0 and 1 are dropped when
// they follow the last accepted one within kProgressGap; 0, 1 and removals pass at once, so the
// start and the end are not lost.
void PlayableVideos::setProgress(const model::MessageAttachment& attachment, std::optional<double> fraction) {
    if (_disposed) {
        return;
    }
    const QString key = flightKey(attachment);
    const auto now = std::chrono::steady_clock::now();
    const bool between = fraction && *fraction > 0.0 && *fraction < 1.0;
    if (between) {
        const auto last = _progressTimes.find(key);
        if (last != _progressTimes.end() && now - last->second < kProgressGap) {
            return;
        }
    }
    // The end of a run forgets its time, so the first fraction of the next run is shown without
    // delay. A fraction of 0 does store the time and can hold back one that follows closely.
    if (!fraction || *fraction == 1.0) {
        _progressTimes.erase(key);
    } else {
        _progressTimes[key] = now;
    }
    // The map is changed as a copy and set whole, so observers get one complete new value.
    repository::VideoCacheProgress::Map map = _progress.value();
    if (fraction) {
        map.insert(key, std::clamp(*fraction, 0.0, 1.0));
    } else {
        map.remove(key);
    }
    _progress.setValue(std::move(map));
}

void PlayableVideos::thumbnailFrom(const model::MessageAttachment& attachment, const QString& path) {
    if (_access.thumbnailFromFile) {
        _access.thumbnailFromFile(attachment, path);
    }
}

QCoro::Task<std::optional<QString>> PlayableVideos::cachedPlayablePath(model::MessageAttachment attachment) {
    if (!attachment.isVideo() || attachment.byteSize() <= 0) {
        co_return std::nullopt;
    }
    const std::weak_ptr<int> life = _life;
    try {
        auto finding = _cache.pathFor(attachment.chatId(), playableKey(attachment), attachment.byteSize(),
                                      VideoPlaybackPaths::extensionFor(attachment.contentType()));
        std::optional<QString> path = co_await std::move(finding);
        // Encrypted videos stop here, as recover fetches no variant for them. The life test keeps
        // a vanished owner from starting a second lookup.
        if (path || attachment.e2ee() || life.expired()) {
            co_return path;
        }
        auto variant = _cache.pathFor(attachment.chatId(), h264Key(attachment), std::nullopt, kMp4);
        path = co_await std::move(variant);
        // With no expected length to compare, an empty file has to be ruled out here.
        if (path && QFileInfo(*path).size() > 0) {
            co_return path;
        }
    } catch (const std::exception&) {
        if (!life.expired()) {
            _cache.diagnostics().count(QStringLiteral("video.localCacheLookupFailure"));
        }
    }
    co_return std::nullopt;
}

// Falls back to the raw bytes under the attachment id, matched by length but not by digest. Such a
// path has no extension, unlike those from cachedPlayablePath.
QCoro::Task<std::optional<QString>> PlayableVideos::cachedVideoFile(model::MessageAttachment attachment) {
    const std::weak_ptr<int> life = _life;
    auto playable = cachedPlayablePath(attachment);
    std::optional<QString> path = co_await std::move(playable);
    if (path || life.expired()) {
        co_return path;
    }
    try {
        auto raw = _cache.pathFor(attachment.chatId(), attachment.id(), attachment.byteSize());
        path = co_await std::move(raw);
    } catch (const std::exception&) {
        if (!life.expired()) {
            _cache.diagnostics().count(QStringLiteral("video.localCacheLookupFailure"));
        }
        path.reset();
    }
    // Staged copies of the mobile hosts do not exist on the desktop.
    co_return path;
}

// Asks for the download details and builds the request from them. The destination path stays empty
// for the caller to fill in.
QCoro::Task<api::VideoStreamDownload> PlayableVideos::downloadTarget(model::MessageAttachment attachment) {
    const std::weak_ptr<int> life = _life;
    auto asking = _access.downloadInfo(attachment);
    const api::Json info = co_await std::move(asking);
    if (life.expired()) {
        throwDisposed();
    }
    // All four fields must match the attachment, including the case of the digest. A reply about
    // another file is refused before any byte is fetched.
    if (jsonText(info, "id") != attachment.id() || jsonText(info, "chatId") != attachment.chatId() ||
        jsonInteger(info, "byteSize") != attachment.byteSize() ||
        jsonText(info, "sha256") != attachment.sha256()) {
        throw api::ApiException(502, QString::fromUtf8(kIdentityMismatch));
    }
    api::VideoStreamDownload download;
    download.sha256 = attachment.sha256().toLower();
    download.byteSize = attachment.byteSize();
    const std::optional<QString> storageUrl = jsonText(info, "downloadUrl");
    // Storage addresses get no authorization header; the token is added only on the service's own
    // route below.
    if (storageUrl && model::isCosMediaUrl(storageUrl, _access.hostRules())) {
        download.url = QUrl(*storageUrl, QUrl::StrictMode);
        co_return download;
    }
    const QString route = QStringLiteral("/v1/chats/") + attachment.chatId() +
                          QStringLiteral("/attachments/") + attachment.id() + QStringLiteral("/content");
    const auto target = _access.requestPolicy().resolveServerAddress(route);
    // This route needs the token, so an address the policy resolves without one is refused as
    // well.
    if (!target || !target->withToken) {
        throw api::ApiException(502, QString::fromUtf8(kIdentityMismatch));
    }
    download.url = target->url;
    download.headers.append(
        {QByteArrayLiteral("authorization"), QByteArrayLiteral("Bearer ") + _access.accessToken().toUtf8()});
    co_return download;
}

// Tries the sources from cheapest to dearest: playable copy, raw copy, download. Each wait is
// followed by a check, so a member who lost access meanwhile gets an exception instead of a path.
QCoro::Task<QString> PlayableVideos::job(model::MessageAttachment attachment) {
    const std::weak_ptr<int> life = _life;
    const Guard guard = capture(attachment.chatId());
    const QString group = attachment.chatId();
    const QString extension = VideoPlaybackPaths::extensionFor(attachment.contentType());
    auto finding = cachedPlayablePath(attachment);
    const std::optional<QString> cached = co_await std::move(finding);
    check(guard, life);
    if (cached) {
        setProgress(attachment, 1.0);
        thumbnailFrom(attachment, *cached);
        co_return *cached;
    }
    // A verified copy of the bytes (for an encrypted video, its opened
    // plaintext) becomes the playable copy by a rename.
    auto rawLookup = _cache.pathFor(group, attachment.id(), attachment.byteSize(), std::nullopt, false);
    const std::optional<QString> raw = co_await std::move(rawLookup);
    check(guard, life);
    if (raw) {
        // The raw copy was found by its length only; its digest is verified before it becomes the
        // playable copy. On a mismatch, or when the move gives no path, the code falls through to
        // the download.
        auto verifying =
            _cache.matchesSha256(group, attachment.id(), attachment.byteSize(), attachment.sha256());
        const bool intact = co_await std::move(verifying);
        check(guard, life);
        if (intact) {
            auto moving =
                _cache.copyFile(group, playableKey(attachment), *raw, attachment.byteSize(), extension, true);
            const std::optional<QString> moved = co_await std::move(moving);
            check(guard, life);
            if (moved) {
                // Not awaited, because the answer does not depend on it.
                auto dropping = _cache.remove(group, attachment.id());
                Q_UNUSED(dropping);
                setProgress(attachment, 1.0);
                thumbnailFrom(attachment, *moved);
                co_return *moved;
            }
        }
    }
    // Shows that the download has begun before the first bytes are reported.
    setProgress(attachment, 0.01);
    try {
        if (attachment.e2ee()) {
            auto opening = downloadSealed(attachment, guard);
            co_return co_await std::move(opening);
        }
        auto downloading = downloadPlain(attachment, guard);
        co_return co_await std::move(downloading);
    } catch (...) {
        // Removes the progress entry of a failed download, which would otherwise stay at its last
        // fraction. The exception goes on to the flight.
        if (!life.expired()) {
            setProgress(attachment, std::nullopt);
        }
        throw;
    }
}

// Streams into a temporary file and moves it into the cache only when complete, so the playable
// entry never names a file still being written by the stream.
QCoro::Task<QString> PlayableVideos::downloadPlain(model::MessageAttachment attachment, Guard guard) {
    const std::weak_ptr<int> life = _life;
    const QString group = attachment.chatId();
    auto resolving = downloadTarget(attachment.serverView());
    api::VideoStreamDownload download = co_await std::move(resolving);
    check(guard, life);
    const std::optional<QString> temporary = _cache.createTempFilePath(QStringLiteral("video"));
    if (!temporary) {
        throw api::ApiException(507, QString::fromUtf8(kNoTempFolder));
    }
    download.path = *temporary;
    std::exception_ptr failure;
    std::optional<QString> stored;
    try {
        const std::int64_t size = attachment.byteSize();
        auto streaming =
            _access.stream(download, [this, life, attachment](std::int64_t received, std::int64_t total) {
                // The callback may come after the owner is gone, so it tests the life token before
                // using `this`. A total of 0 or less gives no fraction.
                if (!life.expired() && total > 0) {
                    // The stream covers the range up to 0.98: 50 of 200 bytes give 0.245. The
                    // value 1 is left for the moment the file is stored.
                    setProgress(attachment, std::clamp(double(received) / double(total) * 0.98, 0.01, 0.98));
                }
            });
        co_await std::move(streaming);
        check(guard, life);
        auto moving = _cache.copyFile(group, playableKey(attachment), *temporary, size,
                                      VideoPlaybackPaths::extensionFor(attachment.contentType()), true);
        stored = co_await std::move(moving);
        check(guard, life);
        if (!stored) {
            throw api::ApiException(507, QString::fromUtf8(kStoreFailed));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs on success and on failure. The exception is held until afterwards so that the temporary
    // file is removed in one place.
    removeQuietly(temporary);
    if (failure) {
        std::rethrow_exception(failure);
    }
    setProgress(attachment, 1.0);
    thumbnailFrom(attachment, *stored);
    co_return *stored;
}

// Gets the encrypted container from the cache or the network, opens it to a plaintext file and
// moves that into the cache. Size and digest of the container come from `server`, those of the
// plaintext from `attachment`.
QCoro::Task<QString> PlayableVideos::downloadSealed(model::MessageAttachment attachment, Guard guard) {
    // Refused before anything is downloaded, since without this function the container could not
    // be opened.
    if (!_access.openSealed) {
        throw ServiceUnavailableException("openE2eeAttachmentFile");
    }
    const std::weak_ptr<int> life = _life;
    const QString group = attachment.chatId();
    const model::MessageAttachment server = attachment.serverView();
    const QString ciphertext = attachment.id() + QStringLiteral("-e2ee-ciphertext");
    std::optional<QString> container;
    {
        auto finding = _cache.pathFor(group, ciphertext, server.byteSize(), std::nullopt, false);
        container = co_await std::move(finding);
        check(guard, life);
        if (container) {
            // A cached container is used only with the right digest; otherwise it is removed and
            // downloaded again below.
            auto verifying = _cache.matchesSha256(group, ciphertext, server.byteSize(), server.sha256());
            if (!co_await std::move(verifying)) {
                auto removing = _cache.remove(group, ciphertext);
                co_await std::move(removing);
                container.reset();
            }
            check(guard, life);
        }
    }
    std::optional<QString> temporary;
    std::optional<QString> opened;
    std::optional<QString> stored;
    std::exception_ptr failure;
    try {
        if (!container) {
            auto resolving = downloadTarget(server);
            api::VideoStreamDownload download = co_await std::move(resolving);
            check(guard, life);
            temporary = _cache.createTempFilePath(QStringLiteral("e2ee-video"));
            if (!temporary) {
                throw api::ApiException(507, QString::fromUtf8(kNoSealedTempFolder));
            }
            download.path = *temporary;
            auto streaming = _access.stream(download, [this, life, attachment](std::int64_t received,
                                                                               std::int64_t total) {
                if (!life.expired() && total > 0) {
                    // The download takes the range up to 0.85, so half of it shows 0.425. Opening
                    // then stands at 0.9 and the stored file at 1.
                    setProgress(attachment, std::clamp(double(received) / double(total) * 0.85, 0.01, 0.85));
                }
            });
            co_await std::move(streaming);
            // `temporary` stays set only when the container was downloaded here, which the
            // clean-up at the end uses to tell both cases apart.
            container = temporary;
        }
        check(guard, life);
        setProgress(attachment, 0.9);
        auto opening = _access.openSealed(*container, attachment);
        opened = co_await std::move(opening);
        check(guard, life);
        auto moving = _cache.copyFile(group, playableKey(attachment), *opened, attachment.byteSize(),
                                      VideoPlaybackPaths::extensionFor(attachment.contentType()), true);
        stored = co_await std::move(moving);
        check(guard, life);
        if (!stored) {
            throw api::ApiException(507, QString::fromUtf8(kSealedStoreFailed));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Both files are also removed on failure, so the opened plaintext does not linger outside the
    // cache. After a successful move the second call finds nothing.
    removeQuietly(temporary);
    removeQuietly(opened);
    if (failure) {
        std::rethrow_exception(failure);
    }
    // A container that came from the cache is dropped once its plaintext is stored. After a
    // failure this point is not reached, and the next attempt can open it without downloading.
    if (!temporary) {
        auto dropping = _cache.remove(group, ciphertext);
        Q_UNUSED(dropping);
    }
    setProgress(attachment, 1.0);
    thumbnailFrom(attachment, *stored);
    co_return *stored;
}

// All callers for one key wait for the same flight and get the same path or the same failure.
// Access is checked for each caller, also for one that joins a running flight.
QCoro::Task<QString> PlayableVideos::ensurePlayable(model::MessageAttachment attachment, bool promote) {
    _access.requireMember(attachment.chatId());
    const QString key = flightKey(attachment);
    Flight flight;
    if (const auto running = _flights.find(key); running != _flights.end()) {
        flight = running->second;
    } else {
        std::shared_ptr<api::AsyncResult<bool>> promoted;
        if (promote) {
            // A foreground request takes a matching background entry out of the queue and starts
            // it at once, outside the limit on running jobs. Its completion goes along to
            // runFlight, because runBackground will no longer see the entry. A background job
            // already running has a flight and is joined above.
            for (auto waiting = _queue.begin(); waiting != _queue.end(); ++waiting) {
                if (waiting->key == key) {
                    promoted = waiting->completion;
                    _queue.erase(waiting);
                    break;
                }
            }
        }
        flight = std::make_shared<api::AsyncResult<QString>>();
        // As in VideoPlaybackPaths::ensure, the entry must exist before the coroutine starts,
        // because a flight may end without suspending.
        _flights.emplace(key, flight);
        auto running_ = runFlight(attachment, flight, promoted);
        Q_UNUSED(running_);
    }
    auto waiting = api::AsyncResult<QString>::wait(flight);
    co_return co_await waiting;
}

// Runs the job and settles everyone who waits for it. Failures are stored in the flight, as nobody
// awaits this task.
QCoro::Task<void> PlayableVideos::runFlight(model::MessageAttachment attachment, Flight flight,
                                            std::shared_ptr<api::AsyncResult<bool>> promoted) {
    const std::weak_ptr<int> life = _life;
    const QString key = flightKey(attachment);
    std::optional<QString> path;
    std::exception_ptr failure;
    try {
        auto running = job(attachment);
        path = co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!life.expired()) {
        // The comparison leaves a newer flight under the same key alone. Removing the entry before
        // the result is set lets a woken caller start a fresh attempt.
        if (const auto held = _flights.find(key); held != _flights.end() && held->second == flight) {
            _flights.erase(held);
        }
        if (promoted) {
            // The queue entry was taken away by ensurePlayable, so the job map has to be cleared
            // here; otherwise later calls of cacheIncoming would join a finished job.
            if (const auto queued = _jobs.find(key); queued != _jobs.end() && queued->second == promoted) {
                _jobs.erase(queued);
            }
        }
    }
    if (promoted) {
        // True also after a failure: it tells background waiters that the work is over, not that a
        // file exists.
        promoted->setValue(true);
    }
    if (failure) {
        flight->setError(failure);
    } else {
        flight->setValue(std::move(*path));
    }
}

// Caches a received video in the background, bounded in size and number. The caller learns that
// the attempt is over but not whether it succeeded.
QCoro::Task<void> PlayableVideos::cacheIncoming(model::MessageAttachment attachment) {
    if (_clearing || _disposed || !attachment.isVideo() || attachment.byteSize() < 1 ||
        attachment.byteSize() > kMaximumVideo) {
        co_return;
    }
    const std::weak_ptr<int> life = _life;
    auto finding = cachedPlayablePath(attachment);
    const std::optional<QString> cached = co_await std::move(finding);
    if (life.expired()) {
        co_return;
    }
    if (cached) {
        setProgress(attachment, 1.0);
        thumbnailFrom(attachment, *cached);
        co_return;
    }
    const QString key = flightKey(attachment);
    // A flight already running is simply waited for, which saves a place in the queue.
    if (const auto running = _flights.find(key); running != _flights.end()) {
        try {
            auto waiting = api::AsyncResult<QString>::wait(running->second);
            co_await waiting;
        } catch (...) {
            // the foreground caller reports it
        }
        co_return;
    }
    std::shared_ptr<api::AsyncResult<bool>> completion;
    if (const auto queued = _jobs.find(key); queued != _jobs.end()) {
        completion = queued->second;
    } else {
        // Dropped without notice when the running slots and the waiting places are both full. The
        // video is then fetched when somebody opens it.
        if (_running >= kRunningJobs && waitingJobs() >= kWaitingJobs) {
            co_return;
        }
        completion = std::make_shared<api::AsyncResult<bool>>();
        _jobs.emplace(key, completion);
        _queue.push_back(Waiting{attachment, completion, key});
        // If dispose was called during the lookup above, drain settles this new entry at once, so
        // the wait below still ends.
        drain();
    }
    auto waiting = api::AsyncResult<bool>::wait(completion);
    co_await waiting;
}

// Starts queued jobs while slots are free, or settles the whole queue after dispose. It is called
// whenever an entry is added, a slot is freed or the object is disposed.
void PlayableVideos::drain() {
    if (_disposed) {
        // The queue is emptied and the job map cleared before the first completion is set, since a
        // waiter resumed by it may call back into this object.
        auto waiting = std::exchange(_queue, {});
        for (const Waiting& entry : waiting) {
            _jobs.erase(entry.key);
        }
        for (const Waiting& entry : waiting) {
            entry.completion->setValue(true);
        }
        return;
    }
    while (_running < kRunningJobs && !_queue.empty()) {
        // Taking the entry out and counting the slot come before the start. The job may finish
        // without suspending and call drain again, which must then find queue and counter up to
        // date.
        Waiting next = std::move(_queue.front());
        _queue.pop_front();
        ++_running;
        auto running = runBackground(std::move(next));
        Q_UNUSED(running);
    }
}

QCoro::Task<void> PlayableVideos::runBackground(Waiting waiting) {
    const std::weak_ptr<int> life = _life;
    try {
        // Passes false for `promote`: this entry has left the queue already, and its completion is
        // settled here rather than in runFlight.
        auto caching = ensurePlayable(waiting.attachment, false);
        co_await std::move(caching);
    } catch (...) {
        // background caching reports nothing
    }
    if (!life.expired()) {
        if (const auto queued = _jobs.find(waiting.key);
            queued != _jobs.end() && queued->second == waiting.completion) {
            _jobs.erase(queued);
        }
        // The slot is released before the completion is set, so code resumed by it sees the true
        // number of running jobs.
        --_running;
    }
    waiting.completion->setValue(true);
    // Asked a second time because a waiter resumed by the completion may have destroyed this
    // object.
    if (!life.expired()) {
        drain();
    }
}

void PlayableVideos::dispose() {
    if (_disposed) {
        return;
    }
    // Set before drain, which reads it to settle the queue instead of starting jobs. Downloads
    // already running go on; only their progress is no longer shown. A second call does nothing.
    _disposed = true;
    drain();
}

// The foreground way to a video: a cached copy at once, otherwise a flight that overtakes the
// background queue.
QCoro::Task<QString> PlayableVideos::resolvePlayablePath(model::MessageAttachment attachment) {
    _access.requireMember(attachment.chatId());
    const std::weak_ptr<int> life = _life;
    auto finding = cachedPlayablePath(attachment);
    const std::optional<QString> cached = co_await std::move(finding);
    if (life.expired()) {
        throwDisposed();
    }
    if (cached) {
        setProgress(attachment, 1.0);
        co_return *cached;
    }
    auto downloading = ensurePlayable(attachment, true);
    co_return co_await std::move(downloading);
}

// Videos go through the flights. Other media use the raw cached bytes, verified or downloaded
// anew, and get a fitting extension from `_paths` at the end.
QCoro::Task<QString> PlayableVideos::playbackLocation(model::MessageAttachment attachment) {
    _access.requireMember(attachment.chatId());
    if (attachment.isVideo()) {
        auto resolving = resolvePlayablePath(attachment);
        co_return co_await std::move(resolving);
    }
    const std::weak_ptr<int> life = _life;
    const Guard guard = capture(attachment.chatId());
    const QString group = attachment.chatId();
    auto lookup = _cache.pathFor(group, attachment.id(), attachment.byteSize());
    std::optional<QString> raw = co_await std::move(lookup);
    check(guard, life);
    if (raw) {
        auto verifying =
            _cache.matchesSha256(group, attachment.id(), attachment.byteSize(), attachment.sha256());
        const bool intact = co_await std::move(verifying);
        check(guard, life);
        // A copy with the wrong digest is treated like a missing one and downloaded again.
        if (!intact) {
            raw.reset();
        }
    }
    if (!raw) {
        if (attachment.e2ee()) {
            if (!_access.sealedFile) {
                throw ServiceUnavailableException("downloadE2eeAttachmentFile");
            }
            // The opened file is not put into this cache here; `_paths` checks its size and adds
            // the extension where it lies.
            auto opening = _access.sealedFile(attachment);
            const QString path = co_await std::move(opening);
            check(guard, life);
            auto preparing =
                _paths.ensure(path, attachment.contentType(), attachment.byteSize(), attachment.sha256());
            co_return co_await std::move(preparing);
        }
        auto downloading = _access.downloadAttachment(attachment);
        const QByteArray bytes = co_await std::move(downloading);
        check(guard, life);
        // Lets writes that are already queued finish before looking again. The bytes are put only
        // when the entry is still missing, which avoids writing the same file twice.
        auto settling = _cache.writeChain();
        co_await std::move(settling);
        auto again = _cache.pathFor(group, attachment.id(), attachment.byteSize());
        raw = co_await std::move(again);
        if (!raw && !life.expired()) {
            auto writing = _cache.put(group, attachment.id(), bytes);
            co_await std::move(writing);
            auto last = _cache.pathFor(group, attachment.id(), attachment.byteSize());
            raw = co_await std::move(last);
        }
        check(guard, life);
        // Reached when even the put left no file of the expected length, since put itself reports
        // no failure for a write that is not durable.
        if (!raw) {
            throw api::ApiException(507, QString::fromUtf8(kRawStoreFailed));
        }
    }
    auto preparing =
        _paths.ensure(*raw, attachment.contentType(), attachment.byteSize(), attachment.sha256());
    co_return co_await std::move(preparing);
}

// The extension is part of the file name and depends on the content type at the time of storing,
// so all three possible names are removed. The variant is stored as ".mp4" only.
QCoro::Task<void> PlayableVideos::removePlayable(model::MessageAttachment attachment) {
    const std::weak_ptr<int> life = _life;
    for (const char* extension : {".mp4", ".mov", ".webm"}) {
        auto removing =
            _cache.remove(attachment.chatId(), playableKey(attachment), QString::fromLatin1(extension));
        co_await std::move(removing);
        if (life.expired()) {
            co_return;
        }
    }
    auto removing = _cache.remove(attachment.chatId(), h264Key(attachment), kMp4);
    co_await std::move(removing);
}

// Fetches the H.264 version the service may offer for a video. Answers none when there is no
// usable one, and throws only for the statuses in isPassedOnStatus or failures that are no
// standard exception.
QCoro::Task<std::optional<QString>> PlayableVideos::downloadH264Variant(model::MessageAttachment attachment) {
    const std::weak_ptr<int> life = _life;
    const Guard guard = capture(attachment.chatId());
    std::optional<QString> temporary;
    std::optional<QString> answer;
    std::exception_ptr passedOn;
    try {
        auto asking = _access.playback(attachment.serverView());
        const api::Json playback = co_await std::move(asking);
        check(guard, life);
        const QString sha256 = jsonText(playback, "sha256").value_or(QString()).toLower();
        const std::optional<std::int64_t> size = jsonInteger(playback, "byteSize");
        const bool described = isLowerHex64(sha256) && size && *size >= 1 && *size <= kMaximumVideo;
        // A variant with the digest and size of the original is the same file, so fetching it
        // would not help a player that cannot handle the original.
        const bool distinct =
            described && !(sha256 == attachment.sha256().toLower() && *size == attachment.byteSize());
        std::optional<api::VideoStreamDownload> download;
        if (distinct) {
            const std::optional<QString> storageUrl = jsonText(playback, "downloadUrl");
            const std::optional<QString> contentPath = jsonText(playback, "contentPath");
            if (storageUrl && model::isCosMediaUrl(storageUrl, _access.hostRules())) {
                download =
                    api::VideoStreamDownload{QUrl(*storageUrl, QUrl::StrictMode), {}, sha256, *size, {}};
            } else if (contentPath && !contentPath->trimmed().isEmpty()) {
                // The token goes only where the service or its storage answers.
                if (const auto target = _access.requestPolicy().resolveServerAddress(*contentPath)) {
                    download = api::VideoStreamDownload{target->url, {}, sha256, *size, {}};
                    // The header is added only when the policy says the token belongs to this
                    // address; other permitted addresses are fetched without it.
                    if (target->withToken) {
                        download->headers.append(
                            {QByteArrayLiteral("authorization"),
                             QByteArrayLiteral("Bearer ") + _access.accessToken().toUtf8()});
                    }
                }
            }
        }
        if (download) {
            temporary = _cache.createTempFilePath(QStringLiteral("video-h264"));
        }
        if (download && temporary) {
            download->path = *temporary;
            auto streaming = _access.stream(*download, [this, life, attachment](std::int64_t received,
                                                                                std::int64_t total) {
                if (!life.expired() && total > 0) {
                    setProgress(attachment, std::clamp(double(received) / double(total) * 0.98, 0.0, 0.98));
                }
            });
            co_await std::move(streaming);
            check(guard, life);
            auto moving =
                _cache.copyFile(attachment.chatId(), h264Key(attachment), *temporary, *size, kMp4, true);
            answer = co_await std::move(moving);
        }
    } catch (const api::ApiException& failure) {
        // The 409 that check throws for changed access is swallowed here too. recover runs its own
        // check right after this call and reports it then.
        if (isPassedOnStatus(failure.statusCode())) {
            passedOn = std::current_exception();
        }
    } catch (const std::exception&) {
        // no variant: the caller downloads the video again
    }
    removeQuietly(temporary);
    if (passedOn) {
        std::rethrow_exception(passedOn);
    }
    co_return answer;
}

// Gets another file for a video that is already cached. When the cached copy is intact,
// downloading the same bytes again would change nothing, so the H.264 variant is tried first.
// Otherwise, and for encrypted videos, every cached form is deleted and the video is downloaded
// anew.
QCoro::Task<std::optional<QString>> PlayableVideos::recover(model::MessageAttachment attachment) {
    if (!attachment.isVideo()) {
        co_return std::nullopt;
    }
    const std::weak_ptr<int> life = _life;
    const Guard guard = capture(attachment.chatId());
    const QString group = attachment.chatId();
    const QString extension = VideoPlaybackPaths::extensionFor(attachment.contentType());
    // The lookup passes false for `touch`, so checking the copy does not count as using it.
    auto lookup = _cache.pathFor(group, playableKey(attachment), attachment.byteSize(), extension, false);
    const std::optional<QString> playable = co_await std::move(lookup);
    bool intact = false;
    if (playable) {
        auto verifying = _cache.matchesSha256(group, playableKey(attachment), attachment.byteSize(),
                                              attachment.sha256(), extension);
        intact = co_await std::move(verifying);
        check(guard, life);
    }
    if (intact && !attachment.e2ee()) {
        auto fetching = downloadH264Variant(attachment);
        const std::optional<QString> variant = co_await std::move(fetching);
        check(guard, life);
        if (variant) {
            // cachedPlayablePath prefers the original over the variant, so the original has to go
            // or the next call would return it again. This happens only once the variant is
            // stored.
            auto removing = _cache.remove(group, playableKey(attachment), extension);
            co_await std::move(removing);
            check(guard, life);
            setProgress(attachment, 1.0);
            co_return variant;
        }
    }
    auto removing = removePlayable(attachment);
    co_await std::move(removing);
    check(guard, life);
    // The raw bytes must go as well; otherwise job would find them and turn them into the playable
    // copy instead of downloading.
    auto removingRaw = _cache.remove(group, attachment.id());
    co_await std::move(removingRaw);
    check(guard, life);
    auto removingVariant = _cache.remove(group, h264Key(attachment), kMp4);
    co_await std::move(removingVariant);
    check(guard, life);
    // Puts the display back to the start, since an earlier run may have left it at 1.
    setProgress(attachment, 0.0);
    auto downloading = ensurePlayable(attachment, true);
    co_return co_await std::move(downloading);
}

// Waits for the flights and background jobs running at the time of the call; later ones are not
// included.
QCoro::Task<void> PlayableVideos::loadsSettled() const {
    std::vector<std::shared_ptr<api::AsyncResult<bool>>> jobs;
    for (const auto& [key, job] : _jobs) {
        // Jobs still in the queue have not started and are left out. A promoted job has left the
        // queue and therefore counts as running.
        const bool waiting = std::any_of(_queue.begin(), _queue.end(),
                                         [&key](const Waiting& entry) { return entry.key == key; });
        if (!waiting) {
            jobs.push_back(job);
        }
    }
    // Both lists are taken before the first wait, so changes to the maps during it do not matter.
    auto downloads = flightsSettled(runningFlights(_flights));
    auto running = flightsSettled(std::move(jobs));
    co_await std::move(downloads);
    co_await std::move(running);
}

}  // namespace corvena::media
