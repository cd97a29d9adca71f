/*
 * Carries media to object storage: the service is asked to create an upload, the bytes go to the
 * address it hands back, and the upload is then confirmed until processing ends. In-memory bytes
 * travel as one PUT through _exchangeUpload, while files on disk are hashed first and go whole or,
 * above kUploadPartBytes, in parts. A create answer may already be complete, in which case its
 * result is taken and nothing is sent. The create and /complete requests of a job carry the same
 * idempotency key. Cancellation through UploadControl is tested between steps and ends in
 * UploadCancelledException.
 */
#include "core/api/media/media_uploads.h"

#include <QRegularExpression>
#include <QUrl>
#include <cmath>

#include "core/api/api_client.h"
#include "core/api/api_values.h"
#include "core/api/media/media_digest.h"
#include "core/api/media/storage_transfer.h"
#include "core/api/records/social_image_record.h"
#include "core/base/crypto.h"
#include "core/base/errors.h"
#include "core/model/record_fields.h"

namespace corvena::api {

namespace {

using namespace std::chrono_literals;

const QString kPost = QStringLiteral("POST");
const QString kGet = QStringLiteral("GET");
const QString kUploads = QStringLiteral("/v1/media/cos/uploads");

// Gives empty text for a non-object, a missing key and a value of another type alike, so callers
// can't tell these cases apart.
QString textMember(const Json& object, const char* key) {
    if (object.is_object()) {
        const auto value = object.find(key);
        if (value != object.end() && value->is_string()) {
            return QString::fromStdString(value->get<std::string>());
        }
    }
    return {};
}

// Strict about type: a JSON true passes, while 1 or "true" counts as false.
bool isTrue(const Json& object, const char* key) {
    return object.is_object() && object.value(key, Json()) == true;
}

// A whole number given as a JSON number or as decimal text; 0 when unreadable.
std::int64_t wholeNumber(const Json& value) {
    if (value.is_number_integer()) {
        return model::clampedIntegerOf(&value).value_or(0);
    }
    // NaN and infinity give 0. Others are rounded down first, so 5.9 becomes 5 and -0.5 becomes
    // -1.
    if (value.is_number_float()) {
        const double number = value.get<double>();
        return std::isfinite(number) ? model::truncateTowardZero(std::floor(number)) : 0;
    }
    // Surrounding spaces are allowed, so " 42 " gives 42, but "4.5" doesn't parse as an integer
    // and gives 0.
    if (value.is_string()) {
        bool ok = false;
        const std::int64_t number =
            QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
        return ok ? number : 0;
    }
    return 0;
}

// The id goes through _id before it joins the path; `tail` brings its own leading slash, as in
// "/status".
QString uploadRoute(const QString& uploadId, const QString& tail) {
    return kUploads + QLatin1Char('/') + _id(uploadId) + tail;
}

// A valid single-PUT target of the bytes road.
QUrl checkedBytesTarget(const StorageHosts& hosts, const Json& target) {
    // Anchored, so the whole path has to match. It is compared in its encoded form, and no
    // character class admits '%', so an escaped character fails too.
    static const QRegularExpression path(QRegularExpression::anchoredPattern(
        QStringLiteral("/incoming/[0-9a-f-]{36}/[0-9a-f]{32}\\.[a-z0-9]{1,8}")));
    const QUrl url(textMember(target, "uploadUrl"), QUrl::StrictMode);
    // Any query string is refused, so whatever authorises this PUT has to arrive in the target's
    // headers. A missing uploadUrl reads as empty text, whose empty path fails the pattern and
    // ends in the same 502.
    if (!hosts.isUploadTarget(url) || url.hasQuery() ||
        !path.match(url.path(QUrl::FullyEncoded)).hasMatch()) {
        throw ApiException(502, QStringLiteral("无效存储上传地址"));
    }
    return url;
}

// Builds the text of the 413 refusal. With `counted` 157286400 and `limit` 104857600 it shows
// 150.0 MB against 100 MB; the limit is rounded down to whole megabytes.
QString tierLimitMessage(std::int64_t counted, double limit, const Json& tiers, bool post) {
    QString message = QStringLiteral("原片与上传文件按较大者计 %1 MB，当前等级单个文件上限 %2 MB。")
                          .arg(QString::number(double(counted) / 1048576.0, 'f', 1))
                          .arg(model::truncateTowardZero(std::floor(limit / 1048576.0)));
    QStringList names;
    if (tiers.is_array()) {
        for (const Json& tier : tiers) {
            if (!tier.is_object()) {
                continue;
            }
            // A tier with no readable limit counts as 0 and so drops out, because `counted` is at
            // least 1 here. The others are named in the order the service lists them.
            const std::int64_t tierLimit =
                wholeNumber(tier.value(post ? "postVideoMaxBytes" : "maxBytes", Json()));
            if (tierLimit >= counted) {
                names.append(textMember(tier, "name"));
            }
        }
    }
    if (names.isEmpty()) {
        return message + QStringLiteral("请选择符合上限的原片，或升级会员。");
    }
    return message + QStringLiteral("可升级至 ") + names.join(QStringLiteral(" / ")) + QStringLiteral("。");
}

}  // namespace

MediaUploads::MediaUploads() = default;
MediaUploads::~MediaUploads() = default;

// The idempotency key enters the measure as its SHA-256 hex, not as plain text.
MediaMeasure MediaUploads::mediaMeasure(bool enabled, QString phase, const repository::AttachmentDraft& draft,
                                        const QString& key) {
    return MediaMeasure{enabled, std::move(phase), draft.kind, draft.size(), crypto::sha256Hex(key.toUtf8())};
}

// --- Configuration ----------------------------------------------------------------

QCoro::Task<Json> MediaUploads::attachmentUploadConfig() {
    return _request(kGet, QStringLiteral("/v1/media/cos/config"));
}

// Answers from a cached configuration until it is older than configLifetime, then asks the service
// again.
QCoro::Task<bool> MediaUploads::_cosEnabled() {
    // The coroutine frame holds a share of the client, which keeps it alive across each co_await
    // even if the caller lets go. The client must therefore be owned by a shared_ptr. The other
    // coroutines here do the same.
    const auto self = _client().shared_from_this();
    const auto now = _transferClock().elapsed();
    if (!_cosConfig || !_cosConfigFetchedAt || now - *_cosConfigFetchedAt > configLifetime) {
        std::optional<Json> fetched;
        try {
            auto fetching = attachmentUploadConfig();
            fetched = co_await std::move(fetching);
        } catch (const ApiException& failure) {
            // A 404 means the service has no such route, and that is cached as "disabled" like any
            // other answer. Other failures reach the caller and leave the cache as it was, so the
            // next call asks again.
            if (failure.statusCode() != 404) {
                throw;
            }
            fetched = Json{{"enabled", false}};
        }
        _cosConfig = *fetched;
        // Read again after the wait, so the lifetime runs from the arrival of the answer and not
        // from the start of the request.
        _cosConfigFetchedAt = _transferClock().elapsed();
    }
    const bool enabled = _cosConfig->value("enabled", Json()) == true;
    co_return enabled;
}

// --- The streamed exchange ----------------------------------------------------------

QCoro::Task<HttpResponse> MediaUploads::_exchangeUpload(HttpRequest request, QByteArray bytes,
                                                        UploadControl* control, TransferProgress onProgress) {
    const auto self = _client().shared_from_this();
    throwIfCancelled(control);
    // Requests marked as video, or bound for the primary provider's host, get 180 s; the rest get
    // 8 s. The limit applies separately to connecting and to waiting for the response headers.
    const bool longLimit = request.header("x-attachment-kind") == QByteArray("video") ||
                           _storageHosts().isPrimaryProviderHost(request.url.host());
    const std::chrono::milliseconds limit = longLimit ? 180s : 8s;
    // Copied now because `request` is moved into the exchange below, and the rate limit notice
    // still needs both values.
    const QString path = request.url.path();
    const QString method = QString::fromLatin1(request.method);

    // Fed in 64 KiB chunks, each reported as it is taken.
    const auto body = std::make_shared<ChunkedBytesDevice>(bytes);
    body->control = control;
    if (onProgress) {
        body->onTaken = onProgress;
    }
    StorageExchangeOptions options;
    options.connectLimit = limit;
    options.headersLimit = limit;
    options.control = control;
    const auto transfer = _storageTransfer();
    HttpResponse response;
    try {
        auto sending = transfer->exchange(std::move(request), StorageBody{body}, std::move(options));
        response = co_await std::move(sending);
    } catch (const StorageTransferException& failure) {
        // After a timeout the server may or may not have stored the body, so the message says the
        // outcome is unknown and asks the user to keep the content.
        if (failure.kind() == StorageTransferException::Kind::timeout) {
            throw ApiTransportException(QStringLiteral("请求超时；写入结果未知，请保留内容并重试。"));
        }
        throw ApiTransportException(QStringLiteral("无法连接本地开发 API，请检查服务和地址。"));
    }
    // Of the HTTP statuses only 429 is turned into an exception here. Every other one is returned
    // as it came, so the caller has to check it.
    if (response.statusCode == 429) {
        self->raiseRateLimitNotice(path, method);
        RuvexApiClient::_decode(response);  // throws its ApiException 429
    }
    co_return response;
}

// --- Bytes ----------------------------------------------------------------------------

QCoro::Task<Json> MediaUploads::_uploadCos(repository::AttachmentDraft draft, UploadControl* control,
                                           QString idempotencyKey, TransferProgress onProgress,
                                           std::optional<QString> chatId, std::optional<QString> purpose) {
    const auto self = _client().shared_from_this();
    throwIfCancelled(control);
    // An absent purpose compares unequal, so chat attachments aren't measured.
    const bool measured = purpose == QStringLiteral("post");
    // A draft without bytes is treated as empty: the size is 0 and the hash is that of no data.
    const QByteArray bytes = draft.bytes.value_or(QByteArray());
    const qint64 total = bytes.size();

    Json create = Json::object();
    if (chatId) {
        create["chatId"] = _id(*chatId).toStdString();
    }
    if (purpose) {
        create["purpose"] = purpose->toStdString();
    }
    create["name"] = draft.name.toStdString();
    create["kind"] = draft.kind.toStdString();
    create["byteSize"] = total;
    create["sha256"] = crypto::sha256Hex(bytes).toStdString();
    RequestOptions createOptions;
    createOptions.body = std::move(create);
    createOptions.idempotencyKey = idempotencyKey;
    auto creating = _request(kPost, kUploads, std::move(createOptions));
    const Json created = co_await std::move(creating);
    // The service already holds the finished result, so nothing is sent and onProgress isn't
    // called.
    if (isTrue(created, "complete")) {
        co_return Json(created.value("result", Json()));
    }

    // `target` may be replaced by a fresh one in the loop, while `created` stays as it was because
    // the upload id is read from it later.
    Json target = created;
    bool refreshed = false;
    while (true) {
        throwIfCancelled(control);
        const QUrl url = checkedBytesTarget(_storageHosts(), target);
        HttpRequest put{"PUT", url, {}, std::nullopt};
        for (const auto& [name, value] : targetHeaders(target)) {
            // The target's headers are copied to the PUT except content-length, which isn't set by
            // hand here.
            if (name != u"content-length") {
                put.headers.append({name.toUtf8(), value.toUtf8()});
            }
        }
        // Sending fills the bar to 95 %: with a total of 1000000, 500000 bytes sent show as
        // 475000. The rest is held back until processing ends.
        const TransferProgress scaled = [onProgress, total](std::int64_t sent, std::int64_t) {
            if (onProgress) {
                onProgress(model::truncateTowardZero(std::floor(0.95 * double(sent))), total);
            }
        };
        // The lambda isn't a coroutine itself. It copies its captures into the by-value parameters
        // of _exchangeUpload, whose frame then owns them, so the task doesn't depend on the lambda
        // staying alive.
        std::function<QCoro::Task<HttpResponse>()> operation = [this, put, bytes, control, scaled] {
            return _exchangeUpload(put, bytes, control, scaled);
        };
        auto transferring = _measured<HttpResponse>(
            mediaMeasure(measured, QStringLiteral("transfer"), draft, idempotencyKey), std::move(operation));
        const HttpResponse response = co_await std::move(transferring);
        if (response.statusCode == 403 && !refreshed) {
            // The credentials may have expired while the job waited: once, with fresh ones.
            refreshed = true;
            RequestOptions tokenOptions;
            tokenOptions.query = QueryItems{{QStringLiteral("uploadId"), textMember(created, "uploadId")}};
            auto fetching = _request(kGet, QStringLiteral("/v1/media/cos/token"), std::move(tokenOptions));
            // The new target goes through the same address check at the head of the loop. The body
            // is sent again from the start, so reported progress can fall back. A second 403 ends
            // in the exception below.
            target = co_await std::move(fetching);
            continue;
        }
        if (response.statusCode < 200 || response.statusCode > 299) {
            throw ApiException(response.statusCode, QStringLiteral("文件直传未完成，请重试"));
        }
        break;
    }

    throwIfCancelled(control);
    // With both flags false the wait keeps repeating the /complete request and doesn't switch to
    // /status.
    std::function<QCoro::Task<Json>()> processing = [this, created, idempotencyKey, control] {
        return waitForProcessing(textMember(created, "uploadId"), idempotencyKey, control, false, false);
    };
    auto waiting =
        _measured<Json>(mediaMeasure(measured, QStringLiteral("processing_wait"), draft, idempotencyKey),
                        std::move(processing));
    Json record = co_await std::move(waiting);
    // Full progress is reported after processing has succeeded; a failure or a cancelled wait
    // leaves the bar at 95 % or less.
    if (onProgress) {
        onProgress(total, total);
    }
    co_return record;
}

// --- Processing -----------------------------------------------------------------------

QCoro::Task<Json> MediaUploads::waitForProcessing(QString uploadId, QString key, UploadControl* control,
                                                  bool fileUpload, bool postVideo) {
    const auto self = _client().shared_from_this();
    // The deadline is tested after an answer has come, so at least one request is made unless the
    // job is already cancelled, and a finished answer is accepted even when it arrives late.
    const auto deadline = _transferClock().elapsed() + processingDeadline;
    if (fileUpload) {
        _id(uploadId);
    }
    bool askStatus = false;
    while (!isCancelled(control)) {
        RequestOptions options;
        options.requestTimeout = completionTimeout;
        Json answer;
        if (askStatus) {
            auto asking =
                _request(kGet, uploadRoute(uploadId, QStringLiteral("/status")), std::move(options));
            answer = co_await std::move(asking);
        } else {
            // Repeats carry the same idempotency key, so each one names the same job.
            options.body = Json::object();
            options.idempotencyKey = key;
            auto completing =
                _request(kPost, uploadRoute(uploadId, QStringLiteral("/complete")), std::move(options));
            answer = co_await std::move(completing);
        }
        // Tested before "processing", so an answer with both flags set counts as failed.
        if (isTrue(answer, "failed")) {
            const bool hasMessage = answer.contains("message") && answer["message"].is_string();
            throw ApiException(422, hasMessage ? textMember(answer, "message")
                                               : QStringLiteral("视频处理失败，请检查文件后重试"));
        }
        // Whatever is neither failed nor processing is taken as the finished record and handed
        // back unchecked; judging its content is left to the callers.
        if (!isTrue(answer, "processing")) {
            throwIfCancelled(control);
            co_return answer;
        }
        // For a post video, the first "processing" answer moves all later rounds to GET /status.
        // Other uploads go on posting /complete.
        askStatus = askStatus || postVideo;
        if (_transferClock().elapsed() > deadline) {
            throw ApiException(408, QStringLiteral("媒体已上传，处理超时，请重试以继续确认"));
        }
        // The result of the pause can be ignored because the loop condition tests for cancellation
        // next.
        auto pausing = sleepUnlessCancelled(processingPause, control);
        co_await std::move(pausing);
    }
    throw UploadCancelledException();
}

// --- Files ------------------------------------------------------------------------------

QCoro::Task<> MediaUploads::_preflightPostVideo(repository::AttachmentDraft draft, Json limits,
                                                UploadControl* control) {
    // A missing or non-numeric maximum, or a draft without a known duration, lets the video pass.
    // The comparison is strict: with a maximum of 60, a 60-second video is accepted and a
    // 61-second one refused.
    throwIfCancelled(control);
    const auto maximum = limits.find("postVideoMaxDurationSeconds");
    if (maximum != limits.end() && maximum->is_number() && draft.durationSeconds &&
        double(*draft.durationSeconds) > maximum->get<double>()) {
        throw ApiException(413, QStringLiteral("当前等级动态视频最长 %1 秒，请先裁剪视频")
                                    .arg(model::truncateTowardZero(maximum->get<double>())));
    }
    co_return;
}

// Cheap refusals come first: the draft's shape, then the service's limits, then the duration of a
// post video. The file is hashed and an upload created after these pass, so a refused file costs
// neither.
QCoro::Task<Json> MediaUploads::_uploadCosFile(repository::AttachmentDraft draft, UploadControl* control,
                                               QString idempotencyKey, TransferProgress onProgress,
                                               CosFileOptions options) {
    const auto self = _client().shared_from_this();
    const std::int64_t size = draft.size();
    static const QStringList fileKinds = {QStringLiteral("file"), QStringLiteral("video"),
                                          QStringLiteral("audio")};
    // Also guarantees that draft.path is set, which the later dereferences rely on. An empty file
    // is refused here too.
    if (!fileKinds.contains(draft.kind) || size < 1 || size > kMaximumAttachmentFileBytes || !draft.path) {
        throw std::invalid_argument("文件大小或类型无效");
    }
    throwIfCancelled(control);
    const bool post = options.purpose == QStringLiteral("post");
    const bool postVideo = post && draft.kind == u"video";
    const auto measure = [&](const char* phase) {
        return mediaMeasure(post, QString::fromLatin1(phase), draft, idempotencyKey);
    };

    // Asked afresh and not taken from the cache of _cosEnabled, so the limits and tiers are the
    // current ones.
    auto configuring = attachmentUploadConfig();
    const Json config = co_await std::move(configuring);
    const Json limits = config.value("limits", Json());
    // The purpose outranks the kind: a post is held to postVideoBytes even when its draft is of
    // another kind.
    const char* limitKey = post                     ? "postVideoBytes"
                           : draft.kind == u"video" ? "videoBytes"
                           : draft.kind == u"audio" ? "audioBytes"
                                                    : "fileBytes";
    // A limit that is missing or not a number closes the upload with 503; it is not read as
    // "unlimited".
    if (!isTrue(config, "enabled") || !limits.is_object() || !limits.contains(limitKey) ||
        !limits[limitKey].is_number()) {
        throw ApiException(503, QStringLiteral("文件直传暂未开放"));
    }
    const double limit = limits[limitKey].get<double>();
    // A post counts as the larger of the upload and its original: an 80 MB cut of a 200 MB
    // original counts as 200 MB. A size equal to the limit passes.
    std::int64_t counted = size;
    if (post && draft.original) {
        counted = std::max(counted, draft.original->size());
    }
    if (double(counted) > limit) {
        throw ApiException(413, tierLimitMessage(counted, limit, config.value("tiers", Json()), post));
    }

    if (postVideo) {
        std::function<QCoro::Task<>()> preflight = [this, draft, limits, control] {
            return _preflightPostVideo(draft, limits, control);
        };
        auto checking = _measured<void>(measure("preflight"), std::move(preflight));
        co_await std::move(checking);
    }
    std::function<QCoro::Task<QString>()> digest = [path = *draft.path, size, control] {
        return attachmentFileDigest(path, size, control);
    };
    auto hashing = _measured<QString>(measure("hash"), std::move(digest));
    const QString sha256 = co_await std::move(hashing);

    Json create = Json::object();
    if (options.chatId) {
        create["chatId"] = _id(*options.chatId).toStdString();
    }
    if (options.purpose) {
        create["purpose"] = options.purpose->toStdString();
    }
    create["kind"] = draft.kind.toStdString();
    create["name"] = draft.name.toStdString();
    create["byteSize"] = size;
    create["sha256"] = sha256.toStdString();
    if (postVideo) {
        // sourceByteSize carries the counted size tested above, while byteSize stays that of the
        // file really sent.
        create["resumeProcessing"] = true;
        create["sourceByteSize"] = counted;
    }
    if (post && draft.videoCoverMs) {
        create["posterTimeMs"] = *draft.videoCoverMs;
    }
    RequestOptions createOptions;
    createOptions.body = std::move(create);
    createOptions.idempotencyKey = idempotencyKey;
    auto creating = _request(kPost, kUploads, std::move(createOptions));
    const Json created = co_await std::move(creating);
    throwIfCancelled(control);

    Json record;
    if (isTrue(created, "complete")) {
        record = created.value("result", Json());
    } else {
        // The bytes are already stored, so the transfer is skipped and progress jumps to full, but
        // processing still has to be awaited.
        if (isTrue(created, "uploaded")) {
            if (onProgress) {
                onProgress(size, size);
            }
        } else if (size <= kUploadPartBytes) {
            // A file of exactly kUploadPartBytes still goes as a single PUT; one byte more takes
            // the road of parts.
            const auto transfer = _storageTransfer();
            std::function<QCoro::Task<>()> putting = [transfer, hosts = _storageHosts(), path = *draft.path,
                                                      size, url = textMember(created, "uploadUrl"),
                                                      headers = targetHeaders(created), control, onProgress] {
                return uploadAttachmentFile(*transfer, hosts, path, size, url, headers, control, onProgress);
            };
            auto sending = _measured<void>(measure("transfer"), std::move(putting));
            co_await std::move(sending);
        } else {
            auto sendingParts = uploadParts(draft, created, control, idempotencyKey, onProgress, post);
            co_await std::move(sendingParts);
        }
        if (options.onStage) {
            options.onStage(QStringLiteral("processing"));
        }
        // The last flag lets a post video continue by /status once the service has answered
        // "processing".
        std::function<QCoro::Task<Json>()> processing = [this, created, idempotencyKey, control, postVideo] {
            return waitForProcessing(textMember(created, "uploadId"), idempotencyKey, control, true,
                                     postVideo);
        };
        auto waiting = _measured<Json>(measure("processing_wait"), std::move(processing));
        record = co_await std::move(waiting);
        if (options.onStage) {
            options.onStage(QStringLiteral("complete"));
        }
    }

    // A cancel that comes during the last step still wins: the record is dropped and the caller
    // gets the exception.
    throwIfCancelled(control);
    // A post has to come back as a readable social image record with a video content type and the
    // purpose "post". A record that can't be read is swallowed by the catch and ends in the same
    // 502 as a wrong one.
    if (post) {
        bool isPostVideo = false;
        try {
            const model::SocialImage image = readSocialImage(record, _storageHosts().mediaHostRules());
            isPostVideo = image.contentType.startsWith(u"video/") && image.purpose == u"post";
        } catch (const std::exception&) {
        }
        if (!isPostVideo) {
            throw ApiException(502, QStringLiteral("视频上传响应无效"));
        }
    }
    co_return record;
}

// --- Parts -----------------------------------------------------------------------------------

QCoro::Task<> MediaUploads::uploadParts(repository::AttachmentDraft draft, Json created,
                                        UploadControl* control, QString key, TransferProgress onProgress,
                                        bool measured) {
    const auto self = _client().shared_from_this();
    const QString uploadId = _id(textMember(created, "uploadId"));
    RequestOptions initOptions;
    initOptions.body = Json::object();
    auto starting =
        _request(kPost, uploadRoute(uploadId, QStringLiteral("/multipart/init")), std::move(initOptions));
    const Json started = co_await std::move(starting);
    // Offsets, lengths and the part count are all worked out from kUploadPartBytes, so a service
    // that cuts differently has to be refused before any part is sent.
    if (wholeNumber(started.value("partSize", Json())) != kUploadPartBytes) {
        throw ApiException(502, QStringLiteral("上传分块大小无效"));
    }
    // Here, and after the listing below, "complete" means there is nothing left to send or join,
    // and the caller goes straight on to processing.
    if (isTrue(started, "complete")) {
        co_return;
    }
    auto listing = _request(kGet, uploadRoute(uploadId, QStringLiteral("/multipart/parts")));
    const Json stored = co_await std::move(listing);
    if (isTrue(stored, "complete")) {
        co_return;
    }

    const std::int64_t size = draft.size();
    // Rounds up. With a part size of P and a file of 2P + 5 bytes, (3P + 4) / P gives 3 parts.
    const int count = static_cast<int>((size + kUploadPartBytes - 1) / kUploadPartBytes);
    // Part numbers start at 1. In the same example parts 1 and 2 have length P, and part 3 has
    // min(P, 5) = 5.
    const auto partLength = [size](int number) {
        return std::min<std::int64_t>(kUploadPartBytes, size - std::int64_t(number - 1) * kUploadPartBytes);
    };
    std::vector<std::optional<QString>> etags(static_cast<std::size_t>(count));
    const Json items = stored.value("items", Json::array());
    if (items.is_array()) {
        for (const Json& item : items) {
            if (!item.is_object() || !item.value("number", Json()).is_number_integer() ||
                !item.value("size", Json()).is_number_integer() || !item.value("etag", Json()).is_string()) {
                continue;
            }
            const std::int64_t number = item["number"].get<std::int64_t>();
            // The range is tested in 64 bits before the number is narrowed to int. A stored part
            // of another length is ignored and sent again; if a number is listed twice, the later
            // entry wins.
            if (number >= 1 && number <= count &&
                item["size"].get<std::int64_t>() == partLength(int(number))) {
                etags[std::size_t(number - 1)] = QString::fromStdString(item["etag"].get<std::string>());
            }
        }
    }

    // Counts parts already stored as well as those just sent, so a resumed upload moves quickly
    // past what is there.
    std::int64_t done = 0;
    Json parts = Json::array();
    for (int number = 1; number <= count; ++number) {
        throwIfCancelled(control);
        const std::int64_t offset = std::int64_t(number - 1) * kUploadPartBytes;
        const std::int64_t length = partLength(number);
        // The reference stays valid across the co_await because the vector isn't resized after it
        // is built.
        std::optional<QString>& etag = etags[std::size_t(number - 1)];
        if (!etag) {  // parts the bucket holds are never sent again
            auto sending = uploadPartWithRetries(draft, uploadId, number, offset, length, done, control, key,
                                                 onProgress, measured);
            etag = co_await std::move(sending);
        }
        done += length;
        if (onProgress) {
            onProgress(done, size);
        }
        // Stored and new parts both go into the list, in rising order of number, so the closing
        // request names every part of the file.
        parts.push_back(Json{{"partNumber", number}, {"etag", etag->toStdString()}});
    }
    throwIfCancelled(control);
    RequestOptions completeOptions;
    completeOptions.body = Json{{"parts", std::move(parts)}};
    auto completing = _request(kPost, uploadRoute(uploadId, QStringLiteral("/multipart/complete")),
                               std::move(completeOptions));
    co_await std::move(completing);
}

// Sends one part and returns its etag, trying up to partAttempts times with a growing pause.
// `sentBefore` is the byte count of the parts before this one, so progress covers the whole file.
QCoro::Task<QString> MediaUploads::uploadPartWithRetries(repository::AttachmentDraft draft, QString uploadId,
                                                         int number, std::int64_t offset, std::int64_t length,
                                                         std::int64_t sentBefore, UploadControl* control,
                                                         QString key, TransferProgress onProgress,
                                                         bool measured) {
    const auto self = _client().shared_from_this();
    const std::int64_t size = draft.size();
    for (int attempt = 0;; ++attempt) {
        // The failure is carried out of the handler because C++ doesn't allow co_await inside a
        // catch block, and the pause below needs it.
        std::exception_ptr failure;
        try {
            RequestOptions targetOptions;
            // Each attempt asks for a new target, so a retry doesn't depend on an address that may
            // have expired during the pause.
            targetOptions.body = Json{{"partNumber", number}, {"byteSize", length}};
            auto asking = _request(kPost, uploadRoute(uploadId, QStringLiteral("/multipart/part")),
                                   std::move(targetOptions));
            const Json target = co_await std::move(asking);
            const auto transfer = _storageTransfer();
            const TransferProgress partProgress = [onProgress, sentBefore, size](std::int64_t sent,
                                                                                 std::int64_t) {
                if (onProgress) {
                    // A retry starts again at `sentBefore`, so the bar can drop back by as much as
                    // this part had sent.
                    onProgress(sentBefore + sent, size);
                }
            };
            std::function<QCoro::Task<QString>()> putting =
                [transfer, hosts = _storageHosts(), path = *draft.path, offset, length,
                 url = textMember(target, "uploadUrl"), headers = targetHeaders(target), control,
                 partProgress] {
                    return uploadAttachmentPart(*transfer, hosts, path, offset, length, url, headers, control,
                                                partProgress);
                };
            auto sending = _measured<QString>(mediaMeasure(measured, QStringLiteral("transfer"), draft, key),
                                              std::move(putting));
            const QString etag = co_await std::move(sending);
            co_return QString(etag);
        } catch (const UploadCancelledException&) {
            // A cancel passes straight through and isn't counted as a failed attempt.
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        // If the user cancelled while the attempt was failing for another reason, the caller sees
        // the cancellation and not that error.
        if (isCancelled(control)) {
            throw UploadCancelledException();
        }
        // `attempt` starts at 0, so with partAttempts at 3 the failure of attempt 2 is the last
        // and reaches the caller unchanged.
        if (attempt + 1 >= partAttempts) {
            std::rethrow_exception(failure);
        }
        // Doubles each time: 1 s after the first failure, 2 s after the second, 4 s after the
        // third.
        const std::chrono::milliseconds pause{1000 << attempt};
        std::function<QCoro::Task<bool>()> waiting = [pause, control] {
            return sleepUnlessCancelled(pause, control);
        };
        auto pausing = _measured<bool>(mediaMeasure(measured, QStringLiteral("retry_wait"), draft, key),
                                       std::move(waiting));
        // False means the pause was cut short by a cancel, so no further attempt is made.
        if (!co_await std::move(pausing)) {
            throw UploadCancelledException();
        }
    }
}

}  // namespace corvena::api
