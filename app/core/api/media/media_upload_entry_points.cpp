/*
 * Takes attachments, social images, report evidence and stickers from the caller to the server.
 * Files on disk go to object storage; bytes in memory go there too when _cosEnabled says so, and
 * otherwise through the API with postStream. For attachments and for images sent from memory, the
 * returned record is then compared with the draft, cheap fields first and the SHA-256 last, and a
 * mismatch becomes a 502 ApiException. The coroutines hold a shared pointer to the client across
 * their waits, as they go on using its members afterwards.
 */
#include "core/api/media/media_upload_entry_points.h"

#include <QRegularExpression>
#include <QUrl>

#include "core/api/api_client.h"
#include "core/api/api_values.h"
#include "core/api/media/media_digest.h"
#include "core/api/records/social_image_record.h"
#include "core/base/errors.h"

namespace corvena::api {

namespace {

const QString kClosed = QStringLiteral("API client is closed");

// Once this holds, `draft.bytes` is set and may be dereferenced; the callers below rely on that.
bool hasInMemorySize(const repository::AttachmentDraft& draft) {
    return draft.bytes && !draft.bytes->isEmpty() &&
           draft.bytes->size() <= MediaUploadEntryPoints::maximumInMemoryBytes;
}

// The record, or nothing when it is not a valid attachment record.
std::optional<model::MessageAttachment> readAttachment(const Json& json, const model::MediaHostRules& hosts) {
    // A malformed record ends up as nothing, so the caller reports it with the same 502 as a
    // record that does not match.
    try {
        return model::MessageAttachment::fromJson(json, hosts);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<model::SocialImage> readImage(const Json& json, const model::MediaHostRules& hosts) {
    try {
        return readSocialImage(json, hosts);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Chat, name, size and kind; the digest is checked apart. A draft sent as a
// plain file may come back as a video.
bool describesDraft(const model::MessageAttachment& record, const QString& chatId,
                    const repository::AttachmentDraft& draft) {
    // A "file" draft may return as "file" or "video", but a "video" draft that returns as "file"
    // is refused.
    return record.chatId() == chatId && record.name() == draft.name && record.byteSize() == draft.size() &&
           (record.kind() == draft.kind || (draft.kind == u"file" && record.kind() == u"video"));
}

}  // namespace

MediaUploadEntryPoints::MediaUploadEntryPoints() = default;
MediaUploadEntryPoints::~MediaUploadEntryPoints() = default;

// Not a coroutine: it builds the request at once and hands back the exchange. It does not keep the
// client alive, so each caller holds its own shared pointer until the task is done.
QCoro::Task<HttpResponse> MediaUploadEntryPoints::postStream(QString path, QByteArray bytes,
                                                             QString idempotencyKey, HeaderList extra,
                                                             UploadControl* control,
                                                             TransferProgress onProgress) {
    const RuvexApiClient& client = _client();
    HttpRequest request{"POST", client._uri(path), client._headers(idempotencyKey), std::nullopt};
    request.setHeader("content-type", "application/octet-stream");
    for (const auto& [name, value] : extra) {
        request.setHeader(name, value);
    }
    return _exchangeUpload(std::move(request), std::move(bytes), control, std::move(onProgress));
}

QCoro::Task<model::MessageAttachment> MediaUploadEntryPoints::uploadAttachment(
    QString chatId, repository::AttachmentDraft draft, QString idempotencyKey, UploadControl* control,
    TransferProgress onProgress) {
    // Keeps the client alive for the whole upload, even if the caller lets go of it during a wait.
    const auto self = _client().shared_from_this();
    if (_client().isClosed()) {
        throw StateException(kClosed.toStdString());
    }
    // Read once before the first wait, so one upload is judged by one set of host rules even if
    // the transfer settings change meanwhile.
    const model::MediaHostRules hosts = _storageHosts().mediaHostRules();

    if (draft.kind == u"sticker") {
        // The sticker's id travels in the file name: "sticker-", 36 characters of lower-case hex
        // digits and dashes, then ".webp". The pattern is anchored, so anything before or after it
        // makes the name invalid.
        static const QRegularExpression stickerName(
            QRegularExpression::anchoredPattern(QStringLiteral("sticker-([0-9a-f-]{36})\\.webp")));
        const auto match = stickerName.match(draft.name);
        if (!match.hasMatch()) {
            throw ApiException(400, QStringLiteral("贴纸标识无效"));
        }
        // The last look at the control on this road, since the sticker call is not given it.
        throwIfCancelled(control);
        // No bytes are uploaded: the server makes the attachment from the sticker's id. The
        // draft's bytes serve only to check the digest in the answer.
        auto creating = _client().createStickerAttachment(chatId, _id(match.captured(1)), idempotencyKey);
        const Json answer = co_await std::move(creating);
        const QByteArray bytes = draft.bytes.value_or(QByteArray());
        const std::optional<model::MessageAttachment> record = readAttachment(answer, hosts);
        bool matches = record && record->kind() == u"sticker" && record->chatId() == chatId;
        if (matches) {
            auto checking = mediaDigestMatches(bytes, record->sha256());
            matches = co_await std::move(checking);
        }
        if (!matches) {
            throw ApiException(502, QStringLiteral("贴纸响应不一致"));
        }
        // Nothing was transferred step by step, so progress is reported once, as complete, and
        // only after the record was accepted.
        if (onProgress) {
            onProgress(bytes.size(), bytes.size());
        }
        co_return model::MessageAttachment(*record);
    }

    // A draft with a path takes this road before the in-memory limit is looked at, so that limit
    // does not apply to it.
    if (draft.path) {
        auto uploading = _uploadFileAttachment(chatId, draft, control, idempotencyKey, onProgress);
        co_return co_await std::move(uploading);
    }
    if (!hasInMemorySize(draft)) {
        throw std::invalid_argument("附件需要 1 字节至 10 MB");
    }

    auto asking = _cosEnabled();
    const bool direct = co_await std::move(asking);
    // Voice messages go only by direct upload. They are refused here, before anything is sent,
    // instead of falling back to the API.
    if (!direct && draft.kind == u"audio") {
        throw ApiException(503, QStringLiteral("云存储暂不可用，语音未发送，请稍后重试"));
    }
    Json answer;
    if (direct) {
        auto uploading = _uploadCos(draft, control, idempotencyKey, onProgress, chatId);
        answer = co_await std::move(uploading);
    } else {
        const QString path = QStringLiteral("/v1/chats/") + _id(chatId) + QStringLiteral("/attachments");
        // Percent-encoding turns a file name with Chinese characters or spaces into plain ASCII,
        // which a header can carry.
        const HeaderList extra = {{"x-file-name", QUrl::toPercentEncoding(draft.name)},
                                  {"x-attachment-kind", draft.kind.toUtf8()}};
        auto posting = postStream(path, *draft.bytes, idempotencyKey, extra, control, onProgress);
        const HttpResponse response = co_await std::move(posting);
        answer = RuvexApiClient::_decode(response);
    }
    const QString mismatch =
        direct ? QStringLiteral("直传结果与文件不匹配") : QStringLiteral("上传结果与所选文件不匹配");
    const std::optional<model::MessageAttachment> record = readAttachment(answer, hosts);
    // The digest is computed only when the other fields already agree, which spares hashing up to
    // the whole in-memory limit for a record that is refused anyway.
    bool matches = record && describesDraft(*record, chatId, draft);
    if (matches) {
        auto checking = mediaDigestMatches(*draft.bytes, record->sha256());
        matches = co_await std::move(checking);
    }
    if (!matches) {
        throw ApiException(502, mismatch);
    }
    co_return model::MessageAttachment(*record);
}

QCoro::Task<model::MessageAttachment> MediaUploadEntryPoints::_uploadFileAttachment(
    QString chatId, repository::AttachmentDraft draft, UploadControl* control, QString idempotencyKey,
    TransferProgress onProgress) {
    const auto self = _client().shared_from_this();
    // The digest of what the user chose, before anything goes out.
    auto hashing = attachmentFileDigest(draft.path.value_or(QString()), draft.size(), control);
    const QString digest = co_await std::move(hashing);
    CosFileOptions options;
    options.chatId = chatId;
    auto uploading = _uploadCosFile(draft, control, idempotencyKey, onProgress, std::move(options));
    const Json answer = co_await std::move(uploading);
    const std::optional<model::MessageAttachment> record =
        readAttachment(answer, _storageHosts().mediaHostRules());
    // The record must carry the digest taken before the upload. Comparing with a digest of the
    // file taken now would let a file changed in the meantime pass.
    if (!record || !describesDraft(*record, chatId, draft) || record->sha256() != digest) {
        throw ApiException(502, QStringLiteral("上传结果与所选文件不匹配"));
    }
    co_return model::MessageAttachment(*record);
}

QCoro::Task<model::SocialImage> MediaUploadEntryPoints::uploadSocialImage(
    repository::AttachmentDraft draft, QString purpose, QString idempotencyKey, TransferProgress onProgress,
    UploadControl* control, Stage onStage) {
    const auto self = _client().shared_from_this();
    throwIfCancelled(control);
    const model::MediaHostRules hosts = _storageHosts().mediaHostRules();

    // Only a post video with a path goes this way. It is also the only road that uses `onStage`;
    // images sent from memory report no stages.
    if (purpose == u"post" && draft.kind == u"video" && draft.path) {
        CosFileOptions options;
        options.onStage = std::move(onStage);
        options.purpose = purpose;
        auto uploading = _uploadCosFile(draft, control, idempotencyKey, onProgress, std::move(options));
        const Json record = co_await std::move(uploading);
        co_return readSocialImage(record, hosts);
    }

    static const QStringList purposes = {QStringLiteral("avatar"), QStringLiteral("background"),
                                         QStringLiteral("post")};
    // Everything else must be an image held in memory. An image draft with only a path, an empty
    // one or one with an unknown purpose is refused before any request.
    if (draft.kind != u"image" || !hasInMemorySize(draft) || !purposes.contains(purpose)) {
        throw std::invalid_argument("Invalid image");
    }
    auto asking = _cosEnabled();
    const bool direct = co_await std::move(asking);
    Json answer;
    if (direct) {
        auto uploading = _uploadCos(draft, control, idempotencyKey, onProgress, std::nullopt, purpose);
        answer = co_await std::move(uploading);
    } else {
        const HeaderList extra = {{"x-file-name", QUrl::toPercentEncoding(draft.name)},
                                  {"x-image-purpose", purpose.toUtf8()}};
        // The task body runs inside _measured, so its values are captured by copy; the draft's own
        // bytes are still needed for the digest check below. `this` stays valid through `self`,
        // while `control` is a bare pointer that the caller must keep alive until the upload ends.
        std::function<QCoro::Task<HttpResponse>()> posting = [this, bytes = *draft.bytes, idempotencyKey,
                                                              extra, control, onProgress] {
            return postStream(QStringLiteral("/v1/media/images"), bytes, idempotencyKey, extra, control,
                              onProgress);
        };
        // Only post media are timed, and the API road has no operation id.
        MediaMeasure measure =
            mediaMeasure(purpose == u"post", QStringLiteral("transfer"), draft, idempotencyKey);
        measure.operationId.reset();
        auto sending = _measured<HttpResponse>(std::move(measure), std::move(posting));
        // _measured returns an answer outside 2xx like any other, though it times it as failed, so
        // the response still has to go through _decode.
        const HttpResponse response = co_await std::move(sending);
        answer = RuvexApiClient::_decode(response);
    }
    const std::optional<model::SocialImage> image = readImage(answer, hosts);
    // The purpose must come back as sent and the size must equal the draft's to the byte; only
    // then is the digest worth computing.
    bool matches = image && image->purpose == purpose && image->byteSize == draft.bytes->size();
    if (matches) {
        auto checking = mediaDigestMatches(*draft.bytes, image->sha256);
        matches = co_await std::move(checking);
    }
    if (!matches) {
        throw ApiException(
            502, direct ? QStringLiteral("图片上传结果不匹配") : QStringLiteral("图片上传响应不匹配"));
    }
    co_return model::SocialImage(*image);
}

// Takes no control and no progress callback, so the caller can neither cancel it nor follow it.
// The decoded answer is handed back as it is.
QCoro::Task<Json> MediaUploadEntryPoints::uploadReportEvidence(QByteArray bytes, QString fileName,
                                                               QString idempotencyKey) {
    const auto self = _client().shared_from_this();
    const HeaderList extra = {{"x-file-name", QUrl::toPercentEncoding(fileName)}};
    auto posting =
        postStream(QStringLiteral("/v1/reports/evidence"), bytes, idempotencyKey, extra, nullptr, {});
    const HttpResponse response = co_await std::move(posting);
    co_return RuvexApiClient::_decode(response);
}

QCoro::Task<Json> MediaUploadEntryPoints::createPersonalSticker(QByteArray bytes, QString idempotencyKey) {
    const auto self = _client().shared_from_this();
    // Refused locally with the same exception type a server error would have, so the caller
    // handles both in one place. Exactly maximumInMemoryBytes is still accepted.
    if (bytes.isEmpty() || bytes.size() > maximumInMemoryBytes) {
        throw ApiException(400, QStringLiteral("请选择10MB以内的图片或GIF"));
    }
    auto posting = postStream(QStringLiteral("/v1/stickers/create"), bytes, idempotencyKey, {}, nullptr, {});
    const HttpResponse response = co_await std::move(posting);
    co_return RuvexApiClient::_decode(response);
}

}  // namespace corvena::api
