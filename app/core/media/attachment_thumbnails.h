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
#include "core/media/flight_settling.h"
#include "core/media/load_slots.h"
#include "core/model/message_parts.h"

namespace corvena::media {

class MediaCache;
class LocalThumbnails;

// What the thumbnail loads need of the repository that owns them.
struct ThumbnailAccess {
    std::function<void(const QString& chatId)> requireMember;
    std::function<qint64()> privacyEpoch;
    std::function<qint64(const QString& chatId)> accessRevision;
    // The server's poster of a plain video (JPEG).
    std::function<QCoro::Task<QByteArray>(model::MessageAttachment)> poster;
    // A local copy of the video to take a frame from, or none.
    std::function<QCoro::Task<std::optional<QString>>(model::MessageAttachment)> localVideoFile;
    // The file under a name with the video's extension (the player's path).
    std::function<QCoro::Task<QString>(QString path, model::MessageAttachment)> playbackPath;
    // Raises the repository's thumbnail revision.
    std::function<void()> changed;
};

// Still images of chat videos for the conversation's tiles: from memory
// (the newest 64), the chat's disk group "<chat id>:thumbnails", the
// thumbnail an encrypted message carries, the server's poster, or a frame of
// a local copy, in that order. One load per attachment at a time, at most
// four loads at once; memory and disk hits take no slot. UI thread only.
class AttachmentThumbnails {
public:
    static constexpr int kMemoryEntries = 64;
    static constexpr int kFrameEdge = 480;
    static constexpr const char* kAccessChanged = "会话权限已变化";
    static constexpr const char* kPrivacyChanged = "访问权限已变化，请重新加载";

    AttachmentThumbnails(MediaCache& cache, LocalThumbnails& frames, ThumbnailAccess access);
    ~AttachmentThumbnails();
    AttachmentThumbnails(const AttachmentThumbnails&) = delete;
    AttachmentThumbnails& operator=(const AttachmentThumbnails&) = delete;

    static QString key(const model::MessageAttachment& attachment);
    static QString diskGroup(const QString& chatId) { return chatId + QStringLiteral(":thumbnails"); }

    // None at once for an attachment that is not a video.
    QCoro::Task<std::optional<QByteArray>> thumbnail(model::MessageAttachment attachment);
    std::optional<QByteArray> cached(const model::MessageAttachment& attachment) const;
    // Memory or disk only, for any kind of attachment; raises no revision.
    QCoro::Task<std::optional<QByteArray>> restore(model::MessageAttachment attachment);
    // Keeps the bytes in memory and on disk and raises the revision; empty bytes do nothing.
    void store(const QString& chatId, const QString& attachmentId, const QByteArray& bytes);
    // A frame of at most 480 pixels of a local copy of the video, stored.
    QCoro::Task<std::optional<QByteArray>> extractFromFile(model::MessageAttachment attachment, QString path);
    LoadSlots& loadSlots() { return _slots; }
    bool isLoading(const model::MessageAttachment& attachment) const {
        return _flights.contains(key(attachment));
    }
    void clear() { _memory.clear(); }
    // Ends when every load running now has ended, however it ended.
    QCoro::Task<void> loadsSettled() const { return flightsSettled(runningFlights(_flights)); }
    void dispose() { _disposed = true; }

private:
    using Flight = std::shared_ptr<api::AsyncResult<std::optional<QByteArray>>>;
    QCoro::Task<void> runFlight(model::MessageAttachment attachment, Flight flight);
    QCoro::Task<std::optional<QByteArray>> load(model::MessageAttachment attachment);
    void remember(const QString& key, const QByteArray& bytes);
    const QByteArray* find(const QString& key) const;

    MediaCache& _cache;
    LocalThumbnails& _frames;
    ThumbnailAccess _access;
    LoadSlots _slots{4};
    std::list<std::pair<QString, QByteArray>> _memory;  // oldest first
    std::map<QString, Flight> _flights;
    bool _disposed = false;
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

}  // namespace corvena::media
