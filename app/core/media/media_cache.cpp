/*
 * Keeps media entries on disk as one file per entry, at root/hash(group)/hash(key) plus an
 * optional video extension, so a name of any shape gives a valid path. Calls that change entries
 * go through the `_writes` queue, while `get` and `pathFor` look at the disk directly. A snapshot
 * of the group's generation, taken when a call is made, lets work that a later `removeGroup`
 * overtook drop its result. Slow disk work runs on a worker with copied values, and the members
 * are updated after it returns, once `requireAlive` has passed. Writes arm a delayed trim that
 * evicts the least recently used files.
 */
#include "core/media/media_cache.h"

#include <pwd.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <algorithm>

#include "core/base/errors.h"
#include "core/base/worker.h"

namespace corvena::media {

namespace {

using namespace std::chrono_literals;

// `touch` leaves a path alone for this long after its last touch, so repeated reads of one entry
// do not rewrite its file time each time.
constexpr auto kTouchGap = 60s;
// After a trim, the next one waits this long unless `kTrimAfterBytes` have been written sooner.
constexpr auto kTrimGap = 120s;
// The delay lets a burst of writes share one trim: while the timer is pending, `scheduleTrim`
// returns at once.
constexpr auto kTrimDelay = 2s;
// A ".partial" file younger than this may still belong to a running write, so the trim leaves it.
// One last modified 59 minutes ago stays, one of 61 minutes goes.
constexpr qint64 kStalePartialSeconds = 3600;

// Suffix of files still being written. The trim relies on it to tell leftovers from entries, so
// whatever creates unfinished files below the root has to use it.
const QString kPartial = QStringLiteral(".partial");

// `isFile()` follows symbolic links, so the link test is needed as well to keep a link inside the
// cache from counting as an entry.
bool isRegularFile(const QFileInfo& info) {
    return info.exists() && info.isFile() && !info.isSymLink();
}

// Accepts lower case only, because the digest is later compared as text with `toHex()` output,
// which is lower case. `matchesSha256` lowers its argument before asking.
bool isLowerHexDigest(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}$"));
    return pattern.match(text).hasMatch();
}

// Hashes through the open device rather than from one byte array, so a large video need not fit in
// memory. A file that cannot be opened or read throws instead of giving a digest of partial
// content.
QString streamDigest(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw StateException("cannot read cached file");
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) {
        throw StateException("cannot read cached file");
    }
    return QString::fromLatin1(hash.result().toHex());
}

// $HOME, else the account database's home of this user.
QString userHome() {
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty()) {
        return home;
    }
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // `sysconf` answers -1 when the system names no limit, and 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an account entry gives a return value of 0 with `found` left null, so both
    // are tested. The strings of `entry` point into `buffer`, so the folder name has to be
    // converted before `buffer` goes out of scope.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir) {
        return {};
    }
    return QFile::decodeName(found->pw_dir);
}

// Removes the files of `folder` whose names are not in `kept`; answers how
// many could not be removed.
int removeFilesExcept(const QString& folder, const QSet<QString>& kept) {
    int failures = 0;
    const QDir dir(folder);
    if (!dir.exists()) {
        return 0;
    }
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (isRegularFile(info) && !kept.contains(info.fileName()) && !QFile::remove(info.filePath())) {
            ++failures;
        }
    }
    return failures;
}

// A cached file as the trim found it.
struct TrimFile {
    QString path;
    QString groupHash;
    std::int64_t size = 0;
    QDateTime modified;
};

struct TrimWalk {
    std::vector<TrimFile> files;
    int cleanupFailures = 0;
};

// Lists the trimmable files below `root` and removes ".partial" files older
// than `staleLimit` on the way.
TrimWalk walkForTrim(const QString& root, const QSet<QString>& protectedHashes, const QDateTime& staleLimit) {
    TrimWalk walked;
    const QDir rootDir(root);
    for (const QFileInfo& folder : rootDir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        // Protected groups are skipped as whole folders, so neither their entries nor their
        // ".partial" files are removed, and their bytes do not count towards the total. Linked
        // folders are skipped to keep the trim inside the root.
        if (folder.isSymLink() || protectedHashes.contains(folder.fileName())) {
            continue;
        }
        QDirIterator walk(folder.filePath(), QDir::Files | QDir::Hidden | QDir::System,
                          QDirIterator::Subdirectories);
        while (walk.hasNext()) {
            const QFileInfo info(walk.next());
            if (!isRegularFile(info)) {
                continue;
            }
            if (info.fileName().endsWith(kPartial)) {
                if (info.lastModified() < staleLimit && !QFile::remove(info.filePath())) {
                    ++walked.cleanupFailures;
                }
                // Partial files are not listed even when they stay, so an unfinished write is
                // neither evicted nor counted as cache size.
                continue;
            }
            walked.files.push_back({info.filePath(), folder.fileName(), info.size(), info.lastModified()});
        }
    }
    return walked;
}

}  // namespace

// Without diagnostics from the caller the cache makes its own, so `_diagnostics` can be used
// without a null test. `_identity` goes into temporary file names to keep caches that share a
// folder apart.
MediaCache::MediaCache(QString cacheNamespace, std::int64_t maxBytes,
                       std::shared_ptr<CacheDiagnostics> diagnostics)
    : _namespace(std::move(cacheNamespace)),
      _maxBytes(maxBytes),
      _diagnostics(diagnostics ? std::move(diagnostics) : std::make_shared<CacheDiagnostics>()),
      _identity(QRandomGenerator::global()->bounded(1000000000u)) {}

MediaCache::~MediaCache() = default;

// Has to be called after each `co_await` that is followed by use of a member. The weak pointer
// expires with the cache, and the exception ends the coroutine before it reaches through a
// dangling `this`. The catch blocks call it again because they catch that same exception and would
// otherwise go on to `_diagnostics`.
void MediaCache::requireAlive(const std::weak_ptr<int>& life) {
    if (life.expired()) {
        throw StateException("Media cache is gone");
    }
}

QString MediaCache::nameHash(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The extension is part of the file name, so storing and looking up an entry must both pass
// through here. " .MP4 " becomes ".mp4"; ".mkv" or a missing extension becomes an empty string,
// and the entry then has a bare hash as its name.
QString MediaCache::normalizedExtension(const std::optional<QString>& extension) {
    if (!extension) {
        return {};
    }
    const QString value = extension->trimmed().toLower();
    if (value == u".mp4" || value == u".mov" || value == u".webm") {
        return value;
    }
    return {};
}

// These groups are exempt from trimming, and `snapshot` leaves the epoch out for them. `_trim`
// holds the same three names for its walk, so a change here has to be made there too.
bool MediaCache::isProtectedGroup(const QString& group) {
    return group == u"post-draft" || group == u"upload-queue" || group == u"upload-index";
}

// None means that the group has no limit of its own. A name such as "abc:thumbnails" shares the
// limit value of "social", but each group is measured on its own.
std::optional<std::int64_t> MediaCache::groupLimit(const QString& group) {
    if (group.isEmpty() || isProtectedGroup(group)) {
        return std::nullopt;
    }
    if (group == u"social" || group.endsWith(QStringLiteral(":thumbnails"))) {
        return kSocialBytes;
    }
    if (group == u"stickers") {
        return kStickerBytes;
    }
    return kLargeGroupBytes;
}

// The first of `LOCALAPPDATA`, `XDG_CACHE_HOME` and the home's ".cache" that is set wins. The
// namespace is hashed, so caches with different namespaces get separate folders whatever
// characters their names hold. An empty answer makes `ensureRoot` throw.
QString MediaCache::rootPath() const {
    QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (base.isEmpty()) {
        base = qEnvironmentVariable("XDG_CACHE_HOME");
    }
    if (base.isEmpty()) {
        // The user's own cache folder, never a shared temporary one: without
        // a home there is no cache folder at all.
        const QString home = userHome();
        if (home.isEmpty()) {
            return {};
        }
        base = home + QStringLiteral("/.cache");
    }
    return base + QStringLiteral("/Ruvex/media/") + nameHash(_namespace);
}

QString MediaCache::ensureRoot() {
    if (_root) {
        return *_root;
    }
    const QString root = rootPath();
    // The folder is limited to its owner (mode 0700), and failing to set that counts as failing to
    // have a folder. `_root` is stored only after both steps succeed, so a failed attempt is tried
    // again on the next call.
    if (root.isEmpty() || !QDir().mkpath(root) ||
        !QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        _diagnostics->count(QStringLiteral("disk.directoryErrors"));
        throw StateException("cannot create the media cache folder");
    }
    _root = root;
    return root;
}

// Also records which group a folder hash stands for, since a hash cannot be turned back into a
// name. `_trim` needs that record to find the group's limit; a folder whose group has not been
// used since the start falls under the total limit only. Throws when there is no root folder.
QString MediaCache::entryPath(const QString& group, const QString& key, const QString& extension) {
    const QString groupHash = nameHash(group);
    _groupNames[groupHash] = group;
    return ensureRoot() + QLatin1Char('/') + groupHash + QLatin1Char('/') + nameHash(key) + extension;
}

// A group that was never removed has generation 0. Protected groups report epoch 0 whatever
// `_epoch` is, so a change of epoch makes snapshots of ordinary groups stale but not theirs.
MediaCache::Snapshot MediaCache::snapshot(const QString& group) const {
    const auto found = _generations.find(group);
    return {group, found == _generations.end() ? 0 : found->second, isProtectedGroup(group) ? 0 : _epoch};
}

bool MediaCache::stillValid(const Snapshot& taken) const {
    const Snapshot now = snapshot(taken.group);
    return now.generation == taken.generation && now.epoch == taken.epoch;
}

// Drops what is remembered about the content at a path. It has to follow each replacement or
// removal, since a receipt vouches for the old bytes and an old access time would make `touch`
// skip the new file.
void MediaCache::forgetPath(const QString& path) {
    std::erase_if(_accessTimes, [&path](const auto& entry) { return entry.first == path; });
    std::erase_if(_receipts, [&path](const auto& entry) { return entry.first == path; });
}

// Marks an entry as used, both in memory and as the file's modification time, so the order of use
// survives a restart. A hash receipt is tied to that time, so it has to be carried over to the new
// one here or be dropped.
void MediaCache::touch(const QString& path) {
    const QDateTime now = QDateTime::currentDateTime();
    const auto known = std::find_if(_accessTimes.begin(), _accessTimes.end(),
                                    [&path](const auto& entry) { return entry.first == path; });
    if (known != _accessTimes.end()) {
        // At 59 s since the last touch this returns and the file time stays; at 60 s the entry is
        // touched again.
        if (known->second.msecsTo(now) < std::chrono::milliseconds(kTouchGap).count()) {
            return;
        }
        _accessTimes.erase(known);
    }
    // Erasing and appending keeps the list in order of last touch, so the front is the oldest and
    // is the one to drop when the list is full. A dropped path loses little: the trim falls back
    // to its modification time.
    _accessTimes.emplace_back(path, now);
    while (static_cast<int>(_accessTimes.size()) > kMaxAccessTimes) {
        _accessTimes.erase(_accessTimes.begin());
    }
    const auto receipt = std::find_if(_receipts.begin(), _receipts.end(),
                                      [&path](const auto& entry) { return entry.first == path; });
    const QFileInfo before(path);
    // Must be worked out before the file time changes. A receipt that no longer fits the file must
    // not be renewed, or it would vouch for bytes that were not hashed.
    const bool receiptHeld = receipt != _receipts.end() && before.size() == receipt->second.bytes &&
                             before.lastModified() == receipt->second.modified;
    QFile file(path);
    // `ExistingOnly` keeps the touch from creating an empty file at the path of an entry that is
    // gone.
    bool touched = file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly) &&
                   file.setFileTime(now, QFileDevice::FileModificationTime);
    file.close();
    if (!touched) {
        _diagnostics->count(QStringLiteral("disk.touchErrors"));
    }
    if (receipt != _receipts.end()) {
        if (receiptHeld && touched) {
            // The time is read back from the disk rather than taken from `now`, because a file
            // system may store it with less precision and the receipt would then not match.
            const QFileInfo after(path);
            receipt->second.bytes = after.size();
            receipt->second.modified = after.lastModified();
        } else {
            _receipts.erase(receipt);
        }
    }
}

QCoro::Task<void> MediaCache::put(QString group, QString key, QByteArray bytes, bool durable) {
    // Judged by the moment of the call: a removal queued after it wins.
    return _writes.run([this, taken = snapshot(group), key = std::move(key), bytes = std::move(bytes),
                        durable] { return _put(taken, key, bytes, durable); });
}

// A non-durable write fails quietly and shows up only in the diagnostics; a durable one throws, so
// the caller learns that nothing was stored. An example of a stale write: it was queued at
// generation 3, `removeGroup` raised that to 4, and the write ends here without touching the disk.
QCoro::Task<void> MediaCache::_put(Snapshot taken, QString key, QByteArray bytes, bool durable) {
    const QString& group = taken.group;
    const auto expired = [durable] {
        if (durable) {
            throw StateException(kDraftSaveExpired);
        }
    };
    if (!stillValid(taken)) {
        expired();
        co_return;
    }
    try {
        const QString path = entryPath(group, key);
        QDir().mkpath(QFileInfo(path).path());
        // The bytes go to a ".partial" neighbour first and get the entry's name by a rename within
        // the same folder, so readers do not meet a half-written entry.
        const QString partial = path + kPartial;
        QFile file(partial);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
            !file.flush()) {
            file.close();
            QFile::remove(partial);
            throw StateException("cannot write the media cache entry");
        }
        file.close();
        if (!stillValid(taken)) {
            QFile::remove(partial);
            throw StateException(kDraftSaveExpired);
        }
        // `QFile::rename` refuses to replace an existing file, so the old entry has to go first.
        QFile::remove(path);
        if (!QFile::rename(partial, path)) {
            QFile::remove(partial);
            throw StateException("cannot write the media cache entry");
        }
        forgetPath(path);
        _diagnostics->count(QStringLiteral("disk.writes"));
        _diagnostics->count(QStringLiteral("disk.writeBytes"), bytes.size());
        _bytesSinceTrim += bytes.size();
        scheduleTrim();
    } catch (const std::exception&) {
        _diagnostics->count(QStringLiteral("disk.writeErrors"));
        if (durable) {
            throw;
        }
    }
}

// Does not wait for the write queue, so a `put` that is still queued is not seen. Every failure
// answers none, and the entry is touched only after a complete read.
QCoro::Task<std::optional<QByteArray>> MediaCache::get(QString group, QString key) {
    const Snapshot taken = snapshot(group);
    try {
        const QString path = entryPath(group, key);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            _diagnostics->count(QStringLiteral("disk.misses"));
            // A file that simply is not there gives `OpenError` and does not exist, which is a
            // plain miss. Any other combination, such as an existing file without read permission,
            // counts as a read error too.
            if (file.error() != QFileDevice::OpenError || QFileInfo::exists(path)) {
                _diagnostics->count(QStringLiteral("disk.readErrors"));
            }
            co_return std::nullopt;
        }
        QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            _diagnostics->count(QStringLiteral("disk.misses"));
            _diagnostics->count(QStringLiteral("disk.readErrors"));
            co_return std::nullopt;
        }
        file.close();
        if (!stillValid(taken)) {
            co_return std::nullopt;
        }
        touch(path);
        _diagnostics->count(QStringLiteral("disk.hits"));
        _diagnostics->count(QStringLiteral("disk.readBytes"), bytes.size());
        co_return bytes;
    } catch (const std::exception&) {
        _diagnostics->count(QStringLiteral("disk.misses"));
        _diagnostics->count(QStringLiteral("disk.readErrors"));
        co_return std::nullopt;
    }
}

// Answers the path without reading the file. The extension must match the one the entry was stored
// with, and a size other than `expectedLength` answers none but leaves the file in place.
// `refresh` marks the entry as used, which makes it a later candidate for eviction.
QCoro::Task<std::optional<QString>> MediaCache::pathFor(QString group, QString key,
                                                        std::optional<std::int64_t> expectedLength,
                                                        std::optional<QString> extension, bool refresh) {
    const Snapshot taken = snapshot(group);
    try {
        const QString path = entryPath(group, key, normalizedExtension(extension));
        const QFileInfo info(path);
        if (!isRegularFile(info) || (expectedLength && info.size() != *expectedLength)) {
            co_return std::nullopt;
        }
        if (refresh && snapshot(group).generation == taken.generation) {
            touch(path);
        }
        if (!stillValid(taken)) {
            co_return std::nullopt;
        }
        _diagnostics->count(QStringLiteral("disk.pathHits"));
        co_return path;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// Unlike `removeGroup` this leaves the generation alone and relies on queue order: a `put` of the
// same key made before it is removed, one made after it stays.
QCoro::Task<void> MediaCache::remove(QString group, QString key, std::optional<QString> extension) {
    return _writes.run([this, group = std::move(group), key = std::move(key),
                        extension = std::move(extension)] { return _remove(group, key, extension); });
}

QCoro::Task<void> MediaCache::_remove(QString group, QString key, std::optional<QString> extension) {
    try {
        const QString path = entryPath(group, key, normalizedExtension(extension));
        if (QFileInfo::exists(path) && !QFile::remove(path)) {
            _diagnostics->count(QStringLiteral("disk.cleanupErrors"));
        }
        forgetPath(path);
    } catch (const std::exception&) {
        _diagnostics->count(QStringLiteral("disk.cleanupErrors"));
    }
    co_return;
}

// The generation rises at the call itself, not when the queued job runs. Writes already waiting in
// the queue therefore find their snapshot stale, and a `put` made after this call carries the new
// generation and is kept.
QCoro::Task<void> MediaCache::removeGroup(QString group) {
    // Everything started before this call is stale from now on.
    ++_generations[group];
    return _writes.run([this, group = std::move(group)] { return _removeGroup(group); });
}

QCoro::Task<void> MediaCache::_removeGroup(QString group) {
    QString folder;
    try {
        const QString root = QFileInfo(ensureRoot()).absoluteFilePath();
        folder = QFileInfo(root + QLatin1Char('/') + nameHash(group)).absoluteFilePath();
        // The recursive delete goes ahead only for a path strictly below the root.
        if (!folder.startsWith(root + QLatin1Char('/'))) {
            co_return;
        }
    } catch (const std::exception&) {
        co_return;  // a folder that stays is trimmed later
    }
    // Nothing after the wait uses a member, so no life check is needed. Receipts of the removed
    // files may stay behind; `matchesSha256` checks the file on disk before it trusts one.
    auto removing = onWorker([folder] { return QDir(folder).removeRecursively(); });
    co_await std::move(removing);
}

QCoro::Task<void> MediaCache::retainKeys(QString group, QSet<QString> keys) {
    return _writes.run(
        [this, group = std::move(group), keys = std::move(keys)] { return _retainKeys(group, keys); });
}

// Keys are hashed here so that the worker can compare plain file names. An empty set of keys
// removes all regular files of the group.
QCoro::Task<void> MediaCache::_retainKeys(QString group, QSet<QString> keys) {
    const std::weak_ptr<int> life = _life;
    try {
        const QString folder = ensureRoot() + QLatin1Char('/') + nameHash(group);
        _groupNames[nameHash(group)] = group;
        QSet<QString> kept;
        for (const QString& key : keys) {
            kept.insert(nameHash(key));
        }
        auto removing = onWorker([folder, kept] { return removeFilesExcept(folder, kept); });
        const int failures = co_await std::move(removing);
        requireAlive(life);
        if (failures > 0) {
            _diagnostics->count(QStringLiteral("disk.cleanupErrors"), failures);
        }
    } catch (const std::exception&) {
        requireAlive(life);
        _diagnostics->count(QStringLiteral("disk.cleanupErrors"));
    }
}

QCoro::Task<std::optional<QString>> MediaCache::copyFile(QString group, QString key, QString sourcePath,
                                                         std::int64_t byteSize,
                                                         std::optional<QString> extension, bool moveSource) {
    return _writes.run(
        [this, taken = snapshot(group), key = std::move(key), sourcePath = std::move(sourcePath), byteSize,
         extension = std::move(extension),
         moveSource] { return _copyFile(taken, key, sourcePath, byteSize, extension, moveSource); });
}

// Answers the entry's path only when the file is in place under its final name. A source that is a
// link, is missing or differs in size from `byteSize` answers none before anything is written.
QCoro::Task<std::optional<QString>> MediaCache::_copyFile(Snapshot taken, QString key, QString sourcePath,
                                                          std::int64_t byteSize,
                                                          std::optional<QString> extension, bool moveSource) {
    const std::weak_ptr<int> life = _life;
    const QString& group = taken.group;
    if (!stillValid(taken)) {
        co_return std::nullopt;
    }
    const QFileInfo source(sourcePath);
    if (!isRegularFile(source) || source.size() != byteSize) {
        co_return std::nullopt;
    }
    std::optional<QString> result;
    QString partial;
    try {
        const QString target = entryPath(group, key, normalizedExtension(extension));
        partial = target + kPartial;
        auto placing = onWorker([sourcePath, partial, moveSource, folder = QFileInfo(target).path()] {
            QDir().mkpath(folder);
            // Both `rename` and `copy` refuse an existing target, so a leftover from an earlier
            // attempt is cleared first. When a move by rename fails, the file is copied and the
            // source deleted only after the copy succeeded.
            QFile::remove(partial);
            bool placed = moveSource && QFile::rename(sourcePath, partial);
            if (!placed) {
                placed = QFile::copy(sourcePath, partial);
                if (placed && moveSource) {
                    QFile::remove(sourcePath);
                }
            }
            return placed;
        });
        const bool placed = co_await std::move(placing);
        requireAlive(life);
        if (!placed) {
            throw StateException("cannot copy into the media cache");
        }
        // The group may have been removed while the worker copied. The result then stays none and
        // the partial file is cleaned up below.
        if (stillValid(taken)) {
            QFile::remove(target);
            if (!QFile::rename(partial, target)) {
                throw StateException("cannot copy into the media cache");
            }
            // Order matters: a moved file brings its old modification time along, and `touch` sets
            // it to now only if no recent access time is remembered. Without this the trim could
            // take a fresh entry for an old one.
            forgetPath(target);
            touch(target);
            _bytesSinceTrim += byteSize;
            scheduleTrim();
            result = target;
        }
    } catch (const std::exception&) {
        requireAlive(life);
        _diagnostics->count(QStringLiteral("disk.writeErrors"));
    }
    // Reached on success and failure alike. After a successful rename the partial file no longer
    // exists; `partial` is empty when the entry path could not be built.
    if (!partial.isEmpty() && QFileInfo::exists(partial) && !QFile::remove(partial)) {
        _diagnostics->count(QStringLiteral("disk.cleanupErrors"));
    }
    co_return result;
}

// Only proposes a name and creates no file, so a name counts as taken once something exists there.
// With the label "../my clip", time 5000 ms and identity 42, the first try is
// "myclip-5000000-42-0.partial". The suffix lets the trim collect the file if it is abandoned.
std::optional<QString> MediaCache::createTempFilePath(const QString& label) {
    QString folder;
    try {
        folder = ensureRoot() + QStringLiteral("/.tmp");
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!QDir().mkpath(folder)) {
        return std::nullopt;
    }
    QString name = label;
    name.remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")));
    if (name.isEmpty()) {
        name = QStringLiteral("media");
    }
    const QString micros = QString::number(QDateTime::currentMSecsSinceEpoch() * 1000);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString path = folder + QLatin1Char('/') + name + QLatin1Char('-') + micros + QLatin1Char('-') +
                             QString::number(_identity) + QLatin1Char('-') + QString::number(attempt) +
                             kPartial;
        if (!QFileInfo::exists(path)) {
            return path;
        }
    }
    return folder + QLatin1Char('/') + name + QLatin1Char('-') + micros + QStringLiteral("-fallback.partial");
}

// Compares the entry with a known digest and deletes it when the content differs, so a damaged
// file is not served again. A successful check leaves a receipt of size, modification time and
// digest, which spares the next call the hashing while all three still match.
QCoro::Task<bool> MediaCache::matchesSha256(QString group, QString key, std::int64_t expectedLength,
                                            QString sha256, std::optional<QString> extension) {
    const QString expected = sha256.toLower();
    if (expectedLength <= 0 || !isLowerHexDigest(expected)) {
        co_return false;
    }
    const std::weak_ptr<int> life = _life;
    // Taken before the wait for the queue, so a `removeGroup` made during the wait also makes this
    // check fail.
    const Snapshot taken = snapshot(group);
    try {
        // Writes queued before this call land first; later ones do not wait for the hash.
        co_await writeChain();
        requireAlive(life);
        const QString path = entryPath(group, key, normalizedExtension(extension));
        const QFileInfo info(path);
        if (!isRegularFile(info) || info.size() != expectedLength || !stillValid(taken)) {
            _diagnostics->count(QStringLiteral("disk.integrityFailures"));
            co_return false;
        }
        const QDateTime modified = info.lastModified();
        const auto receipt = std::find_if(_receipts.begin(), _receipts.end(),
                                          [&path](const auto& entry) { return entry.first == path; });
        if (receipt != _receipts.end() && receipt->second.bytes == info.size() &&
            receipt->second.modified == modified && receipt->second.sha256 == expected) {
            _diagnostics->count(QStringLiteral("disk.integrityReceiptHits"));
            co_return true;
        }
        auto hashing = onWorker([path] { return streamDigest(path); });
        const QString digest = co_await std::move(hashing);
        requireAlive(life);
        // What was hashed must still be the entry: a write meanwhile is not judged by it.
        const QFileInfo now(path);
        if (!stillValid(taken) || !isRegularFile(now) || now.size() != info.size() ||
            now.lastModified() != modified) {
            co_return false;
        }
        if (digest != expected) {
            _diagnostics->count(QStringLiteral("disk.integrityFailures"));
            if (!QFile::remove(path)) {
                _diagnostics->count(QStringLiteral("disk.cleanupErrors"));
            }
            forgetPath(path);
            co_return false;
        }
        // Clearing the path first avoids a second receipt for it and lets the `touch` below take
        // effect. That `touch` changes the file time and moves the new receipt along with it, so
        // the receipt has to be stored before the call.
        forgetPath(path);
        _receipts.emplace_back(path, Receipt{info.size(), modified, expected});
        while (static_cast<int>(_receipts.size()) > kMaxReceipts) {
            _receipts.erase(_receipts.begin());
        }
        _diagnostics->count(QStringLiteral("disk.integrityChecks"));
        touch(path);
        co_return true;
    } catch (const std::exception&) {
        requireAlive(life);
        _diagnostics->count(QStringLiteral("disk.integrityFailures"));
        co_return false;
    }
}

// An empty job at the end of the queue: it finishes once the jobs queued before it are done.
QCoro::Task<void> MediaCache::writeChain() {
    return _writes.run([]() -> QCoro::Task<void> { co_return; });
}

// The first write after the start arms a trim, since there is no `_lastTrim` yet. Later a trim is
// armed once 120 s have passed or enough bytes were written. The byte count is reset only by a
// trim that ran to its end.
void MediaCache::scheduleTrim() {
    if (_disposed || _trimTimer) {
        return;
    }
    if (_lastTrim && _lastTrim->secsTo(QDateTime::currentDateTime()) < kTrimGap.count() &&
        _bytesSinceTrim < kTrimAfterBytes) {
        return;
    }
    _trimTimer = std::make_unique<QTimer>();
    _trimTimer->setSingleShot(true);
    QObject::connect(_trimTimer.get(), &QTimer::timeout, [this] {
        // The timer is still emitting its signal here, so it must not be deleted directly.
        // Releasing it also empties `_trimTimer`, which lets the next write arm a new one.
        _trimTimer.release()->deleteLater();
        auto trimming = trim();
        Q_UNUSED(trimming);
    });
    _trimTimer->start(kTrimDelay);
}

QCoro::Task<void> MediaCache::trim() {
    return _writes.run([this] { return _trim(); });
}

// Runs as a job of the write queue. Listing and deleting happen on a worker, while choosing the
// victims happens between the two because it needs the members.
QCoro::Task<void> MediaCache::_trim() {
    struct Candidate {
        TrimFile file;
        std::optional<QDateTime> accessed;
        QDateTime lastUse;
    };
    const std::weak_ptr<int> life = _life;
    const auto accessTime = [this](const QString& path) -> std::optional<QDateTime> {
        const auto found = std::find_if(_accessTimes.begin(), _accessTimes.end(),
                                        [&path](const auto& entry) { return entry.first == path; });
        return found == _accessTimes.end() ? std::nullopt : std::optional<QDateTime>(found->second);
    };
    try {
        const QString root = ensureRoot();
        const QSet<QString> protectedHashes{nameHash(QStringLiteral("post-draft")),
                                            nameHash(QStringLiteral("upload-queue")),
                                            nameHash(QStringLiteral("upload-index"))};
        const QDateTime staleLimit = QDateTime::currentDateTime().addSecs(-kStalePartialSeconds);
        auto walking = onWorker(
            [root, protectedHashes, staleLimit] { return walkForTrim(root, protectedHashes, staleLimit); });
        TrimWalk walked = co_await std::move(walking);
        requireAlive(life);
        if (walked.cleanupFailures > 0) {
            _diagnostics->count(QStringLiteral("disk.cleanupErrors"), walked.cleanupFailures);
        }
        std::vector<Candidate> files;
        std::map<QString, std::int64_t> groupBytes;
        std::int64_t total = 0;
        for (TrimFile& found : walked.files) {
            Candidate file{std::move(found), {}, {}};
            file.accessed = accessTime(file.file.path);
            // The later of the two times counts, because a read within the 60 s touch gap or a
            // failed file time update leaves one of them behind.
            file.lastUse =
                file.accessed && *file.accessed > file.file.modified ? *file.accessed : file.file.modified;
            groupBytes[file.file.groupHash] += file.file.size;
            total += file.file.size;
            files.push_back(std::move(file));
        }
        std::sort(files.begin(), files.end(),
                  [](const Candidate& a, const Candidate& b) { return a.lastUse < b.lastUse; });
        std::vector<TrimFile> victims;
        // Goes from the least recently used file on and subtracts each victim at once, so later
        // files are judged by what would remain. With a total limit of 100 and files of 40, 50 and
        // 30, the sum of 120 costs the first file; 80 remain and the others stay. A file also goes
        // when just its own group is over its limit.
        for (const Candidate& file : files) {
            std::optional<std::int64_t> limit;
            if (const auto name = _groupNames.find(file.file.groupHash); name != _groupNames.end()) {
                limit = groupLimit(name->second);
            }
            const bool overTotal = total > _maxBytes;
            const bool overGroup = limit && groupBytes[file.file.groupHash] > *limit;
            if (!overTotal && !overGroup) {
                continue;
            }
            groupBytes[file.file.groupHash] -= file.file.size;
            total -= file.file.size;
            victims.push_back(file.file);
        }
        // Only files still as listed go; the rest changed since the walk.
        auto evicting = onWorker([victims] {
            std::vector<std::pair<TrimFile, bool>> outcomes;
            for (const TrimFile& file : victims) {
                const QFileInfo now(file.path);
                // `get` and `pathFor` do not wait for the queue and may touch a file after it was
                // listed. Its new modification time then spares it. Bytes that were not freed are
                // counted again by the next trim.
                if (!isRegularFile(now) || now.size() != file.size || now.lastModified() != file.modified) {
                    continue;
                }
                outcomes.emplace_back(file, QFile::remove(file.path));
            }
            return outcomes;
        });
        const auto outcomes = co_await std::move(evicting);
        requireAlive(life);
        for (const auto& [file, removed] : outcomes) {
            if (!removed) {
                _diagnostics->count(QStringLiteral("disk.cleanupErrors"));
                continue;
            }
            forgetPath(file.path);
            _diagnostics->count(QStringLiteral("disk.evictions"));
            _diagnostics->count(QStringLiteral("disk.evictedBytes"), file.size);
        }
        _lastTrim = QDateTime::currentDateTime();
        _bytesSinceTrim = 0;
    } catch (const std::exception&) {
        requireAlive(life);
        _diagnostics->count(QStringLiteral("disk.cleanupErrors"));
    }
}

// Stops a pending trim and keeps later writes from arming another. Jobs already in the write queue
// are not cancelled.
void MediaCache::dispose() {
    _disposed = true;
    _trimTimer.reset();
}

}  // namespace corvena::media
