#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>

#include "core/api/media/attachment_file_transfer.h"
#include "core/api/media/media_file_download.h"
#include "core/api/media/media_telemetry.h"
#include "core/model/message_parts.h"

namespace corvena::api {

// The download side of the media area. Each download prefers the storage or
// CDN copy behind a media URL and falls back to the service's own content
// route, and accepts bytes only when status, length and SHA-256 match the
// record that describes them. Every storage or CDN fetch is one CDN probe.
class MediaDownloads : public virtual MediaTelemetry {
public:
    static constexpr qint64 attachmentCap = 10485760;  // attachments and social images
    static constexpr qint64 smallMediaCap = 2097152;   // stickers, posters and thumbnails
    static constexpr std::chrono::seconds socialImageStorageLimit{15};
    static constexpr std::chrono::seconds thumbnailTimeout{120};

    // The attachment's bytes; progress is (received, the attachment's size).
    QCoro::Task<QByteArray> downloadAttachment(model::MessageAttachment attachment,
                                               TransferProgress onProgress = {});
    // An image route ("/v1/media/images/{id}/content", with an optional
    // "invite") or a URL of it.
    QCoro::Task<QByteArray> socialImageBytes(QString reference, bool traceAvatar = false);
    // A catalogue sticker {"url", "byteSize", "sha256"}.
    QCoro::Task<QByteArray> stickerBytes(Json sticker);
    // JPEG bytes of a video attachment's poster.
    QCoro::Task<QByteArray> videoPoster(model::MessageAttachment attachment);
    // The JPEG of a storage poster URL ("...-poster.jpg").
    QCoro::Task<QByteArray> cosPosterBytes(QString url);
    // The bytes of a picture at a storage URL (an ad's cover, a post's
    // picture): answered 200, not empty and within the attachment cap.
    QCoro::Task<QByteArray> cosPictureBytes(QString url);
    // A stored object into a local file: resumable, verified, renamed into
    // place only when whole (see the free function of the same name).
    QCoro::Task<> downloadMediaFile(MediaFileDownload download, UploadControl* control = nullptr,
                                    TransferProgress onProgress = {});

    // A storage or CDN GET under a byte cap; the answer whatever its status.
    QCoro::Task<HttpResponse> _cosGet(QString url, qint64 maximumBytes, TransferProgress onProgress = {});
    // A sticker URL on the legacy download host moves to the current one.
    QString _preferredStickerUrl(const QString& url) const;
    // "video", "audio", "image" or "other" for a media host; none elsewhere.
    std::optional<QString> _cdnMediaKind(const QUrl& url) const;
    // The content route of an image reference; std::invalid_argument
    // ("Invalid image path", "Invalid image URL", "Image URL must use an
    // image-content path", "Image URL cannot contain a query or fragment").
    QString _canonicalSocialImageRoute(const QString& reference) const;
    bool _sameOrigin(const QUrl& url) const;

protected:
    MediaDownloads();
    ~MediaDownloads() override;

private:
    QCoro::Task<HttpResponse> cosGetWithin(QString url, qint64 maximumBytes, TransferProgress onProgress,
                                           std::chrono::milliseconds wholeLimit);
    // GET of a route of the service under a byte cap, raw bytes.
    QCoro::Task<HttpResponse> contentRoute(QString route, std::optional<QueryItems> query,
                                           qint64 maximumBytes, TransferProgress onProgress,
                                           std::chrono::milliseconds timeout);
    QStringList candidatesFor(const QString& url) const;
};

}  // namespace corvena::api
