#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "core/api/media/attachment_file_transfer.h"
#include "core/api/media/media_telemetry.h"
#include "core/model/attachment_draft.h"

namespace corvena::api {

// The direct-upload protocol of object storage: the server hands out a
// presigned target on a bucket ("/v1/media/cos/uploads"), the client PUTs the
// bytes there (one PUT, or 16 MiB parts for larger files, skipping the parts
// the bucket already holds), asks the server to complete the upload and waits
// while it processes the object. Retrying a whole job is the caller's: with
// the same idempotency key the server answers with what it already has, and
// only what is missing is sent. Cancellation through the job's UploadControl
// between steps and in the middle of every transfer.
class MediaUploads : public virtual MediaTelemetry {
public:
    using Stage = std::function<void(const QString&)>;

    static constexpr std::chrono::seconds configLifetime{300};
    static constexpr std::chrono::seconds processingDeadline{10800};
    static constexpr std::chrono::milliseconds processingPause{2000};
    static constexpr std::chrono::milliseconds completionTimeout{30000};
    static constexpr int partAttempts = 3;

    // GET "/v1/media/cos/config", uncached: "enabled", "limits", "tiers".
    QCoro::Task<Json> attachmentUploadConfig();

    // Whether direct upload is offered; the configuration is kept for 300 s
    // and a 404 counts as "not offered".
    QCoro::Task<bool> _cosEnabled();

    // In-memory bytes (at most 10 MiB) through one presigned PUT; the
    // server's record of the stored object.
    QCoro::Task<Json> _uploadCos(repository::AttachmentDraft draft, UploadControl* control,
                                 QString idempotencyKey, TransferProgress onProgress,
                                 std::optional<QString> chatId = std::nullopt,
                                 std::optional<QString> purpose = std::nullopt);

    struct CosFileOptions {
        std::optional<QString> chatId;
        // "processing", then "complete".
        Stage onStage;
        std::optional<QString> purpose;
    };
    // A file of kind "file", "video" or "audio" (1 byte to 1 GiB), streamed
    // from disk; the server's record of the stored object.
    QCoro::Task<Json> _uploadCosFile(repository::AttachmentDraft draft, UploadControl* control,
                                     QString idempotencyKey, TransferProgress onProgress,
                                     CosFileOptions options = {});

    // Sends `bytes` as the body of the request (method, URL and headers set):
    // 180 s for the answer after a video or a primary-bucket upload, 8 s
    // otherwise. Answers any status but 429 (ApiException 429).
    QCoro::Task<HttpResponse> _exchangeUpload(HttpRequest request, QByteArray bytes,
                                              UploadControl* control = nullptr,
                                              TransferProgress onProgress = {});

    // Runs one step of a job and reports its phase timing.
    template <typename T>
    QCoro::Task<T> _measureMedia(QString phase, const repository::AttachmentDraft& draft, const QString& key,
                                 std::function<QCoro::Task<T>()> operation) {
        return _measured<T>(mediaMeasure(true, std::move(phase), draft, key), std::move(operation));
    }

    // A post video longer than the tier allows: ApiException 413.
    QCoro::Task<> _preflightPostVideo(repository::AttachmentDraft draft, Json limits, UploadControl* control);

protected:
    MediaUploads();
    ~MediaUploads() override;

    static MediaMeasure mediaMeasure(bool enabled, QString phase, const repository::AttachmentDraft& draft,
                                     const QString& key);

private:
    QCoro::Task<Json> waitForProcessing(QString uploadId, QString key, UploadControl* control,
                                        bool fileUpload, bool postVideo);
    QCoro::Task<> uploadParts(repository::AttachmentDraft draft, Json created, UploadControl* control,
                              QString key, TransferProgress onProgress, bool measured);
    QCoro::Task<QString> uploadPartWithRetries(repository::AttachmentDraft draft, QString uploadId,
                                               int number, std::int64_t offset, std::int64_t length,
                                               std::int64_t sentBefore, UploadControl* control, QString key,
                                               TransferProgress onProgress, bool measured);

    std::optional<Json> _cosConfig;
    std::optional<std::chrono::milliseconds> _cosConfigFetchedAt;  // on the clock's monotonic time
};

}  // namespace corvena::api
