// What the storage page reads of the account's media cache: its files by
// category, their totals, and the deletions it asks for.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "core/base/errors.h"
#include "core/base/worker.h"
#include "core/media/media_cache.h"

namespace corvena::media {

namespace {

// The furthest signature tested below ends at byte 12 (offset 8 plus four bytes), so 32 bytes are
// enough for classifyCacheHeader without loading whole media files.
constexpr qint64 kHeaderBytes = 32;

// Matches the form nameHash gives: 64 lower-case hex digits. A folder such as ".tmp" fails the
// match and so never shows up as a group on the storage page.
const QRegularExpression& groupPattern() {
    static const QRegularExpression pattern(QStringLiteral("^[a-f0-9]{64}$"));
    return pattern;
}

// A hashed key plus at most one of the extensions normalizedExtension can answer. Names ending in
// ".partial" do not match, which keeps unfinished writes out of both the listing and the deletion.
const QRegularExpression& filePattern() {
    static const QRegularExpression pattern(QStringLiteral("^[a-f0-9]{64}(\\.(mp4|mov|webm))?$"));
    return pattern;
}

// Folder names are hashes and cannot be turned back into group names, so the three durable names
// are hashed and compared instead. A durable group missing from this list would be listed,
// deletable and wiped by clearAllRecreatable.
bool isDurableHash(const QString& folder) {
    for (const char* group : {"post-draft", "upload-queue", "upload-index"}) {
        if (folder == MediaCache::nameHash(QString::fromLatin1(group))) {
            return true;
        }
    }
    return false;
}

// A header too short for offset plus pattern answers false before any byte is read: four bytes at
// offset 8 need at least 12. The cast matters because char may be signed, and 0xFF would then
// compare as -1 with 255.
bool startsWith(const QByteArray& bytes, qsizetype offset, std::initializer_list<unsigned char> pattern) {
    if (bytes.size() < offset + static_cast<qsizetype>(pattern.size())) {
        return false;
    }
    qsizetype index = offset;
    for (const unsigned char expected : pattern) {
        if (static_cast<unsigned char>(bytes[index++]) != expected) {
            return false;
        }
    }
    return true;
}

// The first eight digits of the hashed file name tell rows of the same category apart.
QString label(repository::StorageCategory category, const QString& fileName) {
    using repository::StorageCategory;
    QString word;
    switch (category) {
        case StorageCategory::videos:
            word = QStringLiteral("视频缓存");
            break;
        case StorageCategory::images:
            word = QStringLiteral("图片缓存");
            break;
        case StorageCategory::files:
            word = QStringLiteral("文件缓存");
            break;
        case StorageCategory::other:
            word = QStringLiteral("其他缓存");
            break;
    }
    return word + QStringLiteral(" · ") + fileName.left(8);
}

}  // namespace

repository::StorageCategory classifyCacheHeader(const QByteArray& header) {
    using repository::StorageCategory;
    // RIFF alone is not enough, since WAV and AVI files begin with it too; the WEBP tag at offset
    // 8 settles it.
    if (startsWith(header, 0, {0xFF, 0xD8, 0xFF}) || startsWith(header, 0, {0x89, 0x50, 0x4E, 0x47}) ||
        startsWith(header, 0, {0x47, 0x49, 0x46, 0x38}) ||
        (startsWith(header, 0, {0x52, 0x49, 0x46, 0x46}) &&
         startsWith(header, 8, {0x57, 0x45, 0x42, 0x50}))) {
        return StorageCategory::images;
    }
    // In MP4 and QuickTime files the first four bytes hold the box length, so the "ftyp" tag is
    // looked for at offset 4. The second signature is the EBML mark that WebM and Matroska share.
    if (startsWith(header, 4, {0x66, 0x74, 0x79, 0x70}) || startsWith(header, 0, {0x1A, 0x45, 0xDF, 0xA3})) {
        return StorageCategory::videos;
    }
    // Only the very first byte counts: JSON text that starts with a space or a line break is
    // classed as files.
    if (startsWith(header, 0, {0x7B}) || startsWith(header, 0, {0x5B})) {
        return StorageCategory::other;
    }
    return StorageCategory::files;
}

// Waits for the queued writes first, so files put before the call are listed. After that wait it
// reads the folders without suspending again, on the calling thread. An existing file that cannot
// be opened fails the whole listing.
QCoro::Task<std::vector<repository::StorageCacheItem>> MediaCache::storageItems() {
    auto waiting = writeChain();
    co_await std::move(waiting);
    const QString root = ensureRoot();
    // Files of these groups count as images whatever their first bytes say.
    const QSet<QString> imageGroups{nameHash(QStringLiteral("social")), nameHash(QStringLiteral("stickers"))};
    std::vector<repository::StorageCacheItem> rows;
    const QDir rootDir(root);
    for (const QFileInfo& folder :
         rootDir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name)) {
        const QString group = folder.fileName();
        if (folder.isSymLink() || !folder.isDir() || isDurableHash(group) ||
            !groupPattern().match(group).hasMatch()) {
            continue;
        }
        const QDir groupDir(folder.filePath());
        for (const QFileInfo& entry : groupDir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
            const QString fileName = entry.fileName();
            if (entry.isSymLink() || !filePattern().match(fileName).hasMatch()) {
                continue;
            }
            QFile file(entry.filePath());
            if (!file.open(QIODevice::ReadOnly)) {
                if (!file.exists()) {
                    continue;  // gone while the folder was read
                }
                throw StateException("cannot read a cached file");
            }
            const QByteArray header = file.read(kHeaderBytes);
            file.close();
            // A new QFileInfo reads the state again, because `entry` may still hold what the
            // folder listing saw. Size and time must be current, as removeStorageItems compares
            // them with the file before it deletes.
            const QFileInfo status(entry.filePath());
            if (!status.exists()) {
                continue;
            }
            if (!status.isFile()) {
                continue;
            }
            repository::StorageCacheItem row;
            // removeStorageItems rebuilds this key from group and file name and refuses a row
            // whose key differs, so both places must keep the same format.
            row.key = QStringLiteral("disk:") + group + u':' + fileName;
            row.group = group;
            row.fileName = fileName;
            row.size = status.size();
            row.category = imageGroups.contains(group) ? repository::StorageCategory::images
                                                       : classifyCacheHeader(header);
            row.modified = status.lastModified();
            row.path = status.filePath();
            row.native = false;
            row.name = label(row.category, fileName);
            rows.push_back(std::move(row));
        }
    }
    co_return rows;
}

// Rows are checked and deleted one at a time: with three rows of which the last is invalid, the
// first two are already gone when the exception is thrown.
QCoro::Task<std::int64_t> MediaCache::removeStorageItems(std::vector<repository::StorageCacheItem> rows) {
    auto waiting = writeChain();
    co_await std::move(waiting);
    std::int64_t removed = 0;
    for (const repository::StorageCacheItem& row : rows) {
        // This has to come before the path is built. Neither pattern admits a slash, so the joined
        // path stays exactly one group folder and one file below the root.
        if (row.native || isDurableHash(row.group) || !groupPattern().match(row.group).hasMatch() ||
            !filePattern().match(row.fileName).hasMatch() ||
            row.key != QStringLiteral("disk:") + row.group + u':' + row.fileName) {
            throw StateException(kInvalidStorageItem);
        }
        const QString root = ensureRoot();
        const QString path = root + u'/' + row.group + u'/' + row.fileName;
        const QFileInfo folder(root + u'/' + row.group);
        const QFileInfo file(path);
        // A linked folder or file is passed over, since its path would lead outside the cache. A
        // row without a time cannot be shown to be unchanged and is passed over too.
        if (!folder.isDir() || folder.isSymLink() || !file.isFile() || file.isSymLink() ||
            file.size() != row.size || !row.modified) {
            continue;
        }
        const QDateTime modified = file.lastModified();
        // QDateTime equality compares instants only, so the time specification is compared
        // separately.
        if (modified != *row.modified || modified.timeSpec() != row.modified->timeSpec()) {
            continue;  // changed since it was listed
        }
        if (!QFile::remove(path)) {
            _diagnostics->count(QStringLiteral("disk.cleanupErrors"));
            continue;
        }
        forgetPath(path);
        ++removed;
    }
    co_return removed;
}

// Does not wait for queued writes, and counts the durable groups and temporary files as well, so
// the totals can exceed the sum of storageItems. A failure halfway drops what was counted so far.
QCoro::Task<repository::MediaCacheStats> MediaCache::stats() {
    repository::MediaCacheStats stats;
    try {
        const QString root = ensureRoot();
        QDirIterator walk(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (walk.hasNext()) {
            const QFileInfo info(walk.next());
            if (info.isSymLink() || !info.isFile() || info.filePath().endsWith(QStringLiteral(".partial"))) {
                continue;
            }
            stats.totalBytes += info.size();
            ++stats.fileCount;
        }
    } catch (const std::exception&) {
        co_return repository::MediaCacheStats{};
    }
    co_return stats;
}

QCoro::Task<void> MediaCache::clearAllRecreatable() {
    // Raised before the clearing is queued, so that operations which took their snapshot earlier
    // are already stale while the clearing waits for its turn.
    advanceEpoch();
    auto clearing = _writes.run([this]() -> QCoro::Task<void> {
        const std::weak_ptr<int> life = _life;
        bool failed = false;
        try {
            const QString root = ensureRoot();
            // The worker gets a copy of the root path and nothing of the cache object, which may
            // be destroyed while the folders are being removed.
            auto removing = onWorker([root] {
                bool anyFailed = false;
                const QDir rootDir(root);
                for (const QFileInfo& folder :
                     rootDir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
                    if (isDurableHash(folder.fileName())) {
                        continue;
                    }
                    // A link is removed itself; what it points at is not ours.
                    const bool gone = folder.isSymLink() ? QFile::remove(folder.filePath())
                                                         : QDir(folder.filePath()).removeRecursively();
                    // The loop goes on after a failure, so one folder that cannot be removed does
                    // not keep the others.
                    anyFailed = anyFailed || !gone;
                }
                return anyFailed;
            });
            failed = co_await std::move(removing);
        } catch (const std::exception&) {
            requireAlive(life);
            _diagnostics->count(QStringLiteral("disk.cleanupErrors"));
            throw;
        }
        // Must precede every use of a member after the wait; `life` is a local copy and can be
        // asked even when the cache is gone.
        requireAlive(life);
        // Done before the failure is reported, because some folders may be gone even then and
        // their receipts would describe missing files.
        _accessTimes.clear();
        _receipts.clear();
        if (failed) {
            _diagnostics->count(QStringLiteral("disk.cleanupErrors"));
            throw StateException("cannot delete the media cache folders");
        }
    });
    co_await std::move(clearing);
}

}  // namespace corvena::media
