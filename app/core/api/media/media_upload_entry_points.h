#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <functional>

#include "core/api/media/media_uploads.h"
#include "core/model/message_parts.h"
#include "core/model/social_models.h"

namespace corvena::api {

// What screens and queues call to store media: a chat attachment, a social
// image or post video, report evidence or a personal sticker. Each picks its
// road (a catalogue sticker reference, direct object storage for files or
// bytes, or a streamed request to the service itself) and accepts the
// server's record only when it describes the very bytes the user chose
// (chat, name, size, SHA-256, kind or purpose). Nothing is deleted on a
// failure: the caller repeats the job with the same idempotency key or drops it.
class MediaUploadEntryPoints : public virtual MediaUploads {
public:
    static constexpr std::int64_t maximumInMemoryBytes = 10485760;

    QCoro::Task<model::MessageAttachment> uploadAttachment(QString chatId, repository::AttachmentDraft draft,
                                                           QString idempotencyKey,
                                                           UploadControl* control = nullptr,
                                                           TransferProgress onProgress = {});
    // `purpose` is "avatar", "background" or "post"; a post may be a video file.
    QCoro::Task<model::SocialImage> uploadSocialImage(repository::AttachmentDraft draft, QString purpose,
                                                      QString idempotencyKey,
                                                      TransferProgress onProgress = {},
                                                      UploadControl* control = nullptr, Stage onStage = {});
    // The caller bounds the size.
    QCoro::Task<Json> uploadReportEvidence(QByteArray bytes, QString fileName, QString idempotencyKey);
    // 1 byte to 10 MiB, else ApiException 400.
    QCoro::Task<Json> createPersonalSticker(QByteArray bytes, QString idempotencyKey);

    QCoro::Task<model::MessageAttachment> _uploadFileAttachment(QString chatId,
                                                                repository::AttachmentDraft draft,
                                                                UploadControl* control,
                                                                QString idempotencyKey,
                                                                TransferProgress onProgress);

protected:
    MediaUploadEntryPoints();
    ~MediaUploadEntryPoints() override;

private:
    // A streamed POST of `bytes` to the service's current origin.
    QCoro::Task<HttpResponse> postStream(QString path, QByteArray bytes, QString idempotencyKey,
                                         HeaderList extra, UploadControl* control,
                                         TransferProgress onProgress);
};

}  // namespace corvena::api
