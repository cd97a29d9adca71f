#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/serial_queue.h"
#include "core/media/cache_diagnostics.h"
#include "core/model/repository_records.h"

namespace corvena::media {

// The storage category of a cached file from its first bytes (up to 32):
// JPEG, PNG, GIF and WebP are images; MP4, QuickTime, WebM and Matroska
// videos; JSON texts other; anything else files.
repository::StorageCategory classifyCacheHeader(const QByteArray& header);

// The account's disk cache of media blobs, addressed by group and key.
// Files live under <base>/Ruvex/media/<hash(namespace)>/<hash(group)>/<hash(key)>[ext]
// and are written through a ".partial" file and a rename. Mutations apply in
// call order; an operation started before its group was removed (or, outside
// the protected groups, before everything recreatable was cleared) does not
// bring stale data back. A throttled trim evicts the least recently used
// files of groups over their limit and of the whole cache over `maxBytes`;
// the queue and draft groups are never trimmed. Construction does no I/O.
// Called on the UI thread; mutations go one after another through one chain,
// and the long file work (hashing, copying, removing folders, the trim's walk)
// runs on a worker so that the event loop keeps turning meanwhile.
class MediaCache {
public:
    static constexpr std::int64_t kDefaultMaxBytes = 2147483648;  // 2 GiB
    static constexpr std::int64_t kLargeGroupBytes = 536870912;   // 512 MiB
    static constexpr std::int64_t kSocialBytes = 268435456;       // 256 MiB
    static constexpr std::int64_t kStickerBytes = 67108864;       // 64 MiB
    static constexpr std::int64_t kTrimAfterBytes = 33554432;     // 32 MiB
    static constexpr int kMaxAccessTimes = 512;
    static constexpr int kMaxReceipts = 128;
    static constexpr const char* kDraftSaveExpired = "草稿保存已失效，请重试";

    explicit MediaCache(QString cacheNamespace, std::int64_t maxBytes = kDefaultMaxBytes,
                        std::shared_ptr<CacheDiagnostics> diagnostics = {});
    ~MediaCache();
    MediaCache(const MediaCache&) = delete;
    MediaCache& operator=(const MediaCache&) = delete;

    const QString& cacheNamespace() const { return _namespace; }
    std::int64_t maxBytes() const { return _maxBytes; }
    bool isDisposed() const { return _disposed; }
    CacheDiagnostics& diagnostics() const { return *_diagnostics; }
    const std::shared_ptr<CacheDiagnostics>& sharedDiagnostics() const { return _diagnostics; }

    // "LOCALAPPDATA", else "XDG_CACHE_HOME", else "$HOME/.cache" (the
    // temporary folder without HOME); then "/Ruvex/media/" and the namespace's hash.
    QString rootPath() const;
    // The lower-case hex SHA-256 of the string's UTF-8 bytes.
    static QString nameHash(const QString& text);
    // "" or one of ".mp4", ".mov", ".webm".
    static QString normalizedExtension(const std::optional<QString>& extension);
    // The group's own limit; none for the empty name and the protected groups.
    static std::optional<std::int64_t> groupLimit(const QString& group);
    static bool isProtectedGroup(const QString& group);

    // A durable write that was invalidated fails with StateException
    // kDraftSaveExpired; its I/O errors are passed on. Other writes never fail.
    QCoro::Task<void> put(QString group, QString key, QByteArray bytes, bool durable = false);
    QCoro::Task<std::optional<QByteArray>> get(QString group, QString key);
    QCoro::Task<std::optional<QString>> pathFor(QString group, QString key,
                                                std::optional<std::int64_t> expectedLength = std::nullopt,
                                                std::optional<QString> extension = std::nullopt,
                                                bool touch = true);
    QCoro::Task<void> remove(QString group, QString key, std::optional<QString> extension = std::nullopt);
    QCoro::Task<void> removeGroup(QString group);
    QCoro::Task<void> retainKeys(QString group, QSet<QString> keys);
    // Copies (or moves) a regular file of exactly `byteSize` bytes into the cache.
    QCoro::Task<std::optional<QString>> copyFile(QString group, QString key, QString sourcePath,
                                                 std::int64_t byteSize,
                                                 std::optional<QString> extension = std::nullopt,
                                                 bool moveSource = false);
    // A fresh unused path under "<root>/.tmp"; the file is not created.
    std::optional<QString> createTempFilePath(const QString& label);
    // Whether the entry has exactly that size and SHA-256; a mismatching file is deleted.
    QCoro::Task<bool> matchesSha256(QString group, QString key, std::int64_t expectedLength, QString sha256,
                                    std::optional<QString> extension = std::nullopt);
    // Raises the epoch: everything recreatable is stale from now on.
    void advanceEpoch() { ++_epoch; }
    // Completes when every queued write is done (writes apply in call order,
    // each one whole before the next starts).
    QCoro::Task<void> writeChain();
    // The trim the timer runs; public for the storage page and tests.
    QCoro::Task<void> trim();

    // --- The storage page (media_cache_storage.cpp) ------------------------------
    // The cached files of the non-durable groups, one row each, labelled by
    // their group or their first bytes; ".partial" files are not listed.
    QCoro::Task<std::vector<repository::StorageCacheItem>> storageItems();
    // Deletes the listed files that are still as listed (size and time);
    // answers how many went. StateException "无效缓存条目" at the first row
    // that is not a row of this cache (earlier deletions stay).
    QCoro::Task<std::int64_t> removeStorageItems(std::vector<repository::StorageCacheItem> rows);
    // Every file below the cache folder but ".partial" ones; 0 and 0 on failure.
    QCoro::Task<repository::MediaCacheStats> stats();
    // Deletes every folder but those of the durable groups; reads and writes
    // that started before land nowhere.
    QCoro::Task<void> clearAllRecreatable();
    static constexpr const char* kInvalidStorageItem = "无效缓存条目";
    void dispose();

private:
    struct Snapshot {
        QString group;
        qint64 generation = 0;
        qint64 epoch = 0;
    };
    struct Receipt {
        std::int64_t bytes = 0;
        QDateTime modified;
        QString sha256;
    };

    Snapshot snapshot(const QString& group) const;
    bool stillValid(const Snapshot& snapshot) const;
    // Creates the root when missing; counts "disk.directoryErrors" and throws on failure.
    QString ensureRoot();
    QString entryPath(const QString& group, const QString& key, const QString& extension = {});
    void touch(const QString& path);
    void scheduleTrim();
    void forgetPath(const QString& path);
    // Throws StateException when the cache went away while a worker ran.
    static void requireAlive(const std::weak_ptr<int>& life);

    QCoro::Task<void> _put(Snapshot taken, QString key, QByteArray bytes, bool durable);
    QCoro::Task<void> _remove(QString group, QString key, std::optional<QString> extension);
    QCoro::Task<void> _removeGroup(QString group);
    QCoro::Task<void> _retainKeys(QString group, QSet<QString> keys);
    QCoro::Task<std::optional<QString>> _copyFile(Snapshot taken, QString key, QString sourcePath,
                                                  std::int64_t byteSize, std::optional<QString> extension,
                                                  bool moveSource);
    QCoro::Task<void> _trim();

    QString _namespace;
    std::int64_t _maxBytes;
    std::shared_ptr<CacheDiagnostics> _diagnostics;
    bool _disposed = false;
    std::optional<QString> _root;
    std::map<QString, QString> _groupNames;  // hash -> name
    // Most recently refreshed last.
    std::vector<std::pair<QString, QDateTime>> _accessTimes;
    std::vector<std::pair<QString, Receipt>> _receipts;
    std::map<QString, qint64> _generations;
    qint64 _epoch = 0;
    std::unique_ptr<QTimer> _trimTimer;
    std::optional<QDateTime> _lastTrim;
    std::int64_t _bytesSinceTrim = 0;
    const quint64 _identity;
    // Expires with the cache: work resumed after a worker checks it first.
    std::shared_ptr<int> _life = std::make_shared<int>(0);
    SerialQueue _writes;
};

}  // namespace corvena::media
