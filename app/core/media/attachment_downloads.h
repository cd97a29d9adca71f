#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>

#include "core/api/async_result.h"
#include "core/media/cache_diagnostics.h"
#include "core/media/flight_settling.h"
#include "core/model/message_parts.h"

namespace corvena::media {

class MediaCache;

// Verified attachment bytes in memory, oldest first, bounded by their total
// length. UI thread only.
class AttachmentMemoryCache {
public:
    static constexpr qint64 kDefaultMaxBytes = 50331648;  // 48 MiB

    explicit AttachmentMemoryCache(qint64 maxBytes = kDefaultMaxBytes) : _maxBytes(maxBytes) {}

    const QByteArray* find(const QString& key) const;
    // Inserts at the newest position (replacing an older entry of the key),
    // then evicts the oldest entries while the total is above the bound.
    void insert(const QString& key, QByteArray bytes);
    void remove(const QString& key);
    void clear();
    qint64 totalBytes() const { return _total; }
    bool contains(const QString& key) const { return find(key) != nullptr; }

private:
    qint64 _maxBytes;
    qint64 _total = 0;
    std::list<std::pair<QString, QByteArray>> _entries;  // oldest first
};

// What the attachment loads need of the repository that owns them.
struct AttachmentAccess {
    // Throws the repository's guard failure when the chat may not be read.
    std::function<void(const QString& chatId)> requireMember;
    std::function<qint64()> privacyEpoch;
    std::function<qint64(const QString& chatId)> accessRevision;
    // The server's verified bytes of the attachment (for an encrypted one,
    // its opened plaintext); progress is (received, total).
    std::function<QCoro::Task<QByteArray>(model::MessageAttachment,
                                          std::function<void(std::int64_t, std::int64_t)>)>
        fetch;
};

// Chat attachments' bytes for the screens: from memory, from the account's
// disk cache or from the server, always checked against the attachment's
// size and SHA-256. One load per attachment runs at a time and later callers
// join it; any number of listeners follow its progress.
class AttachmentDownloads {
public:
    using Progress = std::function<void(std::int64_t received, std::int64_t total)>;
    static constexpr const char* kAccessChanged = "会话权限已变化，请重新加载";
    static constexpr const char* kPrivacyChanged = "访问权限已变化，请重新加载";
    static constexpr const char* kVerifyFailed = "附件解密校验失败";

    AttachmentDownloads(MediaCache& cache, AttachmentAccess access,
                        std::shared_ptr<CacheDiagnostics> diagnostics = {});
    ~AttachmentDownloads();
    AttachmentDownloads(const AttachmentDownloads&) = delete;
    AttachmentDownloads& operator=(const AttachmentDownloads&) = delete;

    // The chat id, a colon and the attachment id.
    static QString key(const model::MessageAttachment& attachment);
    static bool verifies(const QByteArray& bytes, const model::MessageAttachment& attachment);

    QCoro::Task<QByteArray> download(model::MessageAttachment attachment);
    QCoro::Task<QByteArray> downloadWithProgress(model::MessageAttachment attachment, Progress onProgress);
    // Memory or disk only; none when neither holds verified bytes.
    QCoro::Task<std::optional<QByteArray>> restore(model::MessageAttachment attachment);
    // The memory entry as it is, without a check.
    std::optional<QByteArray> cached(const model::MessageAttachment& attachment) const;
    bool isLoading(const model::MessageAttachment& attachment) const {
        return _flights.contains(key(attachment));
    }
    void clear();
    // Ends when every load running now has ended, however it ended.
    QCoro::Task<void> loadsSettled() const { return flightsSettled(runningFlights(_flights)); }

    const AttachmentMemoryCache& memory() const { return _memory; }
    CacheDiagnostics& diagnostics() const { return *_diagnostics; }

private:
    using Flight = std::shared_ptr<api::AsyncResult<QByteArray>>;
    QCoro::Task<QByteArray> load(model::MessageAttachment attachment);
    QCoro::Task<void> runFlight(model::MessageAttachment attachment, Flight flight);
    void report(const QString& key, std::int64_t received, std::int64_t total);
    // A verified memory hit; a failing entry is dropped and counted.
    std::optional<QByteArray> verifiedMemory(const QString& key, const model::MessageAttachment& attachment);

    MediaCache& _cache;
    AttachmentAccess _access;
    std::shared_ptr<CacheDiagnostics> _diagnostics;
    AttachmentMemoryCache _memory;
    std::map<QString, Flight> _flights;
    std::map<QString, std::int64_t> _received;
    std::map<QString, std::map<quint64, Progress>> _listeners;
    quint64 _nextListener = 0;
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

}  // namespace corvena::media
