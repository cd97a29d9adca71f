/*
 * Fetches attachments, social images, stickers and video posters as bytes in memory, and passes
 * downloads into a file on to the free downloadMediaFile. Storage GETs go through cosGetWithin,
 * which vets the URL, sets the limits and records a probe; GETs of the service's own content go
 * through contentRoute. Where a record gives a length and SHA-256, status and length are compared
 * before the digest, and a storage copy that fails gives way to the next source if there is one.
 * The public coroutines first take a shared pointer to the client, which keeps it alive while they
 * are suspended.
 */
#include "core/api/media/media_downloads.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrlQuery>

#include "core/api/api_client.h"
#include "core/api/api_origins.h"
#include "core/api/api_values.h"
#include "core/api/media/media_digest.h"
#include "core/api/media/storage_transfer.h"
#include "core/api/records/social_image_record.h"
#include "core/base/errors.h"

namespace corvena::api {

namespace {

Q_LOGGING_CATEGORY(lcAvatar, "corvena.api.avatar")

using namespace std::chrono_literals;

const QRegularExpression& contentRoutePattern() {
    // Anchored, so the whole path has to match and not just a part of it. The class takes 36 hex
    // digits or dashes in any arrangement, so a match alone does not prove a well-formed UUID.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("/v1/media/images/([0-9a-fA-F-]{36})/content")));
    return pattern;
}

[[noreturn]] void badPath(const char* message) {
    // The "path: " prefix is part of what() for every reference that _canonicalSocialImageRoute
    // refuses.
    throw std::invalid_argument(std::string("path: ") + message);
}

QString attachmentRoute(const model::MessageAttachment& attachment, const char* tail) {
    return QStringLiteral("/v1/chats/") + _id(attachment.chatId()) + QStringLiteral("/attachments/") +
           _id(attachment.id()) + QLatin1Char('/') + QLatin1String(tail);
}

// A status other than 200 goes through the client's decoding, whose errors
// are the caller's; an answer that decodes is still not the bytes.
[[noreturn]] void refuseStatus(const HttpResponse& response, const QString& message) {
    RuvexApiClient::_decode(response);
    throw ApiException(502, message);
}

// A missing status is logged as 0 and an unknown length as -1, so "request" and "request-error"
// lines end in "0 -1".
void trace(bool enabled, const char* phase, std::optional<int> status = std::nullopt, qint64 bytes = -1) {
    if (enabled) {
        // Phases only: the URLs and error texts stay out of the log.
        qCDebug(lcAvatar) << "Corvena avatar" << phase << status.value_or(0) << bytes;
    }
}

}  // namespace

MediaDownloads::MediaDownloads() = default;
MediaDownloads::~MediaDownloads() = default;

// --- Rules ---------------------------------------------------------------------------------

QString MediaDownloads::_preferredStickerUrl(const QString& text) const {
    // Only a plain https URL below /stickers/ on the legacy host is rewritten: no user info, query
    // or fragment, and port 443 or none. Anything else comes back as the same text, which
    // candidatesFor relies on to tell that there is no second candidate.
    const QUrl url(text, QUrl::StrictMode);
    const AppConfig& config = _client().config();
    if (!url.isValid() || url.scheme() != u"https" || url.host() != config.legacyDownloadHost() ||
        !url.userInfo().isEmpty() || (url.port() != -1 && url.port() != 443) || url.hasQuery() ||
        url.hasFragment() || !url.path().startsWith(QStringLiteral("/stickers/"))) {
        return text;
    }
    QUrl preferred = url;
    preferred.setHost(config.currentDownloadHost());
    return preferred.toString(QUrl::FullyEncoded);
}

std::optional<QString> MediaDownloads::_cdnMediaKind(const QUrl& url) const {
    if (!_storageHosts().isAllowedMediaHost(url.host())) {
        return std::nullopt;
    }
    // Only the path is looked at, in lower case, so "/a/CLIP.MP4?x=1" is a video. cosGetWithin
    // uses the result as the probe's label; it does not decide whether a URL may be fetched.
    const QString path = url.path().toLower();
    const auto endsWithAny = [&path](std::initializer_list<const char*> endings) {
        return std::any_of(endings.begin(), endings.end(),
                           [&path](const char* ending) { return path.endsWith(QLatin1String(ending)); });
    };
    if (endsWithAny({".mp4", ".webm"})) {
        return QStringLiteral("video");
    }
    if (endsWithAny({".mp3", ".m4a", ".aac"})) {
        return QStringLiteral("audio");
    }
    if (endsWithAny({".jpg", ".jpeg", ".png", ".webp"})) {
        return QStringLiteral("image");
    }
    return QStringLiteral("other");
}

bool MediaDownloads::_sameOrigin(const QUrl& url) const {
    const RuvexApiClient& client = _client();
    // Both sides go through the same function with the same config, so the two origins are
    // compared in one form.
    return apiStorageOrigin(url, client.config()) == apiStorageOrigin(client.baseUri(), client.config());
}

QString MediaDownloads::_canonicalSocialImageRoute(const QString& reference) const {
    QUrl url(reference, QUrl::StrictMode);
    if (!url.isValid()) {
        badPath("Invalid image path");
    }
    // A reference such as "//host/v1/..." has a host but no scheme, so it lands in this branch and
    // is refused as an invalid URL rather than read as a path.
    if (!url.scheme().isEmpty() || !url.host().isEmpty()) {
        if (url.scheme().isEmpty() || !url.userInfo().isEmpty()) {
            badPath("Invalid image URL");
        }
        if (!_sameOrigin(url)) {
            if (!contentRoutePattern().match(url.path()).hasMatch()) {
                badPath("Image URL must use an image-content path");
            }
            // An image URL of another origin is not fetched from there. Its path and query are
            // moved onto the service's base URL, so the checks below see the same form for both
            // kinds of reference.
            QUrl rebased = _client().baseUri();
            rebased.setPath(url.path());
            rebased.setQuery(url.query(QUrl::FullyEncoded), QUrl::StrictMode);
            url = rebased;
        }
    } else if (!reference.startsWith(QLatin1Char('/')) || reference.startsWith(QStringLiteral("//"))) {
        badPath("Invalid image path");
    }
    if (url.hasFragment()) {
        badPath("Image URL cannot contain a query or fragment");
    }
    if (url.hasQuery()) {
        // The one query allowed is a single "invite" of exactly 32 letters, digits, "_" or "-". A
        // second item, even another valid invite, is refused.
        static const QRegularExpression invite(
            QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{32}")));
        const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
        if (items.size() != 1 || items[0].first != u"invite" || !invite.match(items[0].second).hasMatch()) {
            badPath("Image URL cannot contain a query or fragment");
        }
    }
    const auto match = contentRoutePattern().match(url.path());
    if (!match.hasMatch()) {
        badPath("Invalid image path");
    }
    // The id is put in lower case and the invite is left out, so a caller that needs the invite
    // has to read it from the reference again, as socialImageBytes does.
    return QStringLiteral("/v1/media/images/") + _id(match.captured(1)).toLower() +
           QStringLiteral("/content");
}

QStringList MediaDownloads::candidatesFor(const QString& url) const {
    const QString preferred = _preferredStickerUrl(url);
    // The current host is tried first and the URL as given second. Attachment URLs pass through
    // here too, but unless they fit the sticker rule they yield just one candidate.
    return preferred == url ? QStringList{url} : QStringList{preferred, url};
}

// --- Fetches -------------------------------------------------------------------------------

QCoro::Task<HttpResponse> MediaDownloads::_cosGet(QString url, qint64 maximumBytes,
                                                  TransferProgress onProgress) {
    return cosGetWithin(std::move(url), maximumBytes, std::move(onProgress), 0ms);
}

QCoro::Task<HttpResponse> MediaDownloads::cosGetWithin(QString url, qint64 maximumBytes,
                                                       TransferProgress onProgress,
                                                       std::chrono::milliseconds wholeLimit) {
    const auto self = _client().shared_from_this();
    // Checked before anything is sent, so a refused URL ends as an ApiException and leaves no
    // probe behind.
    if (!model::isCosMediaUrl(url, _storageHosts().mediaHostRules())) {
        throw ApiException(502, QStringLiteral("无效媒体地址"));
    }
    const QUrl parsed(url, QUrl::StrictMode);
    const QString kind = _cdnMediaKind(parsed).value_or(QStringLiteral("other"));
    const QUrl target = _storageHosts().connectable(parsed);
    // The connect, header and chunk limits apply whatever the caller passes; wholeLimit is the
    // caller's and is 0ms for calls through _cosGet.
    StorageExchangeOptions options;
    options.wholeLimit = wholeLimit;
    options.connectLimit = 20s;
    options.headersLimit = 30s;
    options.chunkLimit = 45s;
    options.maximumBytes = maximumBytes;
    options.onReceived = [onProgress](qint64 received, qint64 declared) {
        if (onProgress) {
            onProgress(received, declared);
        }
    };
    // Held in a local so that the transfer lives in this coroutine's frame until the exchange has
    // been awaited.
    const auto transfer = _storageTransfer();
    QElapsedTimer stopwatch;
    stopwatch.start();
    CdnProbeReport probe;
    probe.mediaKind = kind;
    try {
        auto fetching = transfer->exchange(HttpRequest{"GET", target, {}, std::nullopt}, StorageBody{},
                                           std::move(options));
        HttpResponse response = co_await std::move(fetching);
        probe.bytes = response.body.size();
        probe.elapsedMs = stopwatch.elapsed();
        probe.statusCode = response.statusCode;
        // The answer is returned whatever its status, so callers test statusCode themselves. For
        // the probe, 200 to 399 counts as a success and 400 or more gets the error code "http"; a
        // 404 is therefore a failed probe but not an exception.
        probe.success = response.statusCode >= 200 && response.statusCode <= 399;
        if (response.statusCode >= 400) {
            probe.errorCode = QStringLiteral("http");
        }
        recordCdnProbe(probe);
        co_return response;
    } catch (const StorageTransferException& failure) {
        // A failed exchange is recorded with what had arrived by then, before the failure is
        // turned into the exception that callers see.
        probe.bytes = failure.received();
        probe.elapsedMs = stopwatch.elapsed();
        probe.statusCode = failure.statusCode();
        probe.errorCode = failure.errorCode();
        recordCdnProbe(probe);
        switch (failure.kind()) {
            case StorageTransferException::Kind::tooLarge:
                throw ApiException(502, QStringLiteral("附件响应超出大小限制"));
            case StorageTransferException::Kind::timeout:
                throw ApiTransportException(QStringLiteral("请求超时；写入结果未知，请保留内容并重试。"));
            case StorageTransferException::Kind::connection:
                // Leaves the switch for the general "cannot connect" exception below it.
                break;
        }
        throw ApiTransportException(QStringLiteral("无法连接服务，请检查网络和服务地址。"));
    }
}

QCoro::Task<HttpResponse> MediaDownloads::contentRoute(QString route, std::optional<QueryItems> query,
                                                       qint64 maximumBytes, TransferProgress onProgress,
                                                       std::chrono::milliseconds timeout) {
    // Not a coroutine itself: the URL and headers are built during the call, and the task of
    // _exchange is handed straight to the caller. Nothing here refers to the locals once it
    // returns, as request and limits are moved on.
    const RuvexApiClient& client = _client();
    HttpRequest request{"GET", client._uri(route, query), client._headers(std::nullopt), std::nullopt};
    // The digest is of the stored bytes: nothing may inflate them on the way.
    request.setHeader("accept-encoding", "identity");
    ExchangeLimits limits;
    limits.timeout = timeout;
    limits.maximumBytes = maximumBytes;
    limits.onProgress = std::move(onProgress);
    return _exchange(std::move(request), std::move(limits));
}

QCoro::Task<QByteArray> MediaDownloads::downloadAttachment(model::MessageAttachment attachment,
                                                           TransferProgress onProgress) {
    const auto self = _client().shared_from_this();
    if (_client().isClosed()) {
        throw StateException("API client is closed");
    }
    const QString route = attachmentRoute(attachment, "content");
    const qint64 size = attachment.byteSize();
    // The size declared by the response is ignored in favour of the record's, so the total stays
    // the same whichever source answers, even one that declares no length.
    const TransferProgress progress = [onProgress, size](std::int64_t received, std::int64_t) {
        if (onProgress) {
            onProgress(received, size);
        }
    };
    // A coroutine lambda reads its captures through the closure object and takes the response by
    // reference, so both must outlive the returned task. Awaiting it in the same scope, as below,
    // ensures that.
    const auto verifies = [attachment](const HttpResponse& response) -> QCoro::Task<bool> {
        // The length is compared first, which spares hashing a body that cannot match.
        if (response.statusCode != 200 || response.body.size() != attachment.byteSize()) {
            co_return false;
        }
        auto checking = mediaDigestMatches(response.body, attachment.sha256());
        co_return co_await std::move(checking);
    };
    if (attachment.downloadUrl()) {
        // A candidate is given up on any standard exception, a status other than 200, a wrong
        // length or a wrong digest. None of these reaches the caller; only the outcome of the
        // service route does.
        for (const QString& candidate : candidatesFor(*attachment.downloadUrl())) {
            try {
                auto fetching = _cosGet(candidate, attachmentCap, progress);
                const HttpResponse response = co_await std::move(fetching);
                auto checking = verifies(response);
                if (co_await std::move(checking)) {
                    co_return QByteArray(response.body);
                }
            } catch (const std::exception&) {
                // the next candidate, then the service's own route
            }
        }
    }
    auto fetching =
        contentRoute(route, std::nullopt, attachmentCap, progress, RuvexApiClient::defaultRequestTimeout);
    const HttpResponse response = co_await std::move(fetching);
    // Tested before verifies, which would also fail on the status, so that the caller gets the
    // service's own error instead of the integrity message.
    if (response.statusCode != 200) {
        refuseStatus(response, QStringLiteral("附件下载状态无效"));
    }
    auto checking = verifies(response);
    if (!co_await std::move(checking)) {
        throw ApiException(502, QStringLiteral("附件完整性校验失败，请重试"));
    }
    co_return QByteArray(response.body);
}

QCoro::Task<QByteArray> MediaDownloads::socialImageBytes(QString reference, bool traceAvatar) {
    const auto self = _client().shared_from_this();
    try {
        const QString trimmed = reference.trimmed();
        const QString route = _canonicalSocialImageRoute(trimmed);
        // Taken from the canonical route, so the id is in lower case however the reference spelled
        // it.
        const QString imageId = contentRoutePattern().match(route).captured(1);
        std::optional<QueryItems> query;
        const QUrl referenceUrl(trimmed);
        // The canonical route has dropped the invite, so it is read from the reference, where its
        // form has already been checked. It goes with both the metadata request and the content
        // request.
        if (QUrlQuery(referenceUrl).hasQueryItem(QStringLiteral("invite"))) {
            query = QueryItems{
                {QStringLiteral("invite"),
                 QUrlQuery(referenceUrl).queryItemValue(QStringLiteral("invite"), QUrl::FullyDecoded)}};
        }
        trace(traceAvatar, "request");

        RequestOptions metadataOptions;
        metadataOptions.query = query;
        auto asking = _request(QStringLiteral("GET"), QStringLiteral("/v1/media/images/") + imageId,
                               std::move(metadataOptions));
        const Json metadata = co_await std::move(asking);
        const model::SocialImage image = readSocialImage(metadata, _storageHosts().mediaHostRules());
        // The status is written as a fixed 200 because _request hands back only the decoded JSON.
        trace(traceAvatar, "metadata-response", 200, image.byteSize);

        const auto verifies = [image, imageId](const HttpResponse& response) -> QCoro::Task<bool> {
            // The record must be about the image asked for. The ids are compared without regard to
            // case, since imageId is in lower case and the record's spelling may differ.
            if (response.statusCode != 200 || image.id.compare(imageId, Qt::CaseInsensitive) != 0 ||
                response.body.size() != image.byteSize) {
                co_return false;
            }
            auto checking = mediaDigestMatches(response.body, image.sha256);
            co_return co_await std::move(checking);
        };
        if (!image.downloadUrl.isEmpty()) {
            try {
                // The whole storage attempt is limited to 15 seconds, so a slow copy soon gives
                // way to the service route, which has its own timeout.
                auto fetching = cosGetWithin(image.downloadUrl, attachmentCap, {}, socialImageStorageLimit);
                const HttpResponse stored = co_await std::move(fetching);
                auto checking = verifies(stored);
                if (co_await std::move(checking)) {
                    co_return QByteArray(stored.body);
                }
            } catch (const std::exception&) {
                // the service's own route
            }
        }
        auto fetching = contentRoute(route, query, attachmentCap, {}, RuvexApiClient::defaultRequestTimeout);
        const HttpResponse response = co_await std::move(fetching);
        trace(traceAvatar, "content-response", response.statusCode, response.body.size());
        if (response.statusCode != 200) {
            refuseStatus(response, QStringLiteral("无效图片响应"));
        }
        auto checking = verifies(response);
        if (!co_await std::move(checking)) {
            throw ApiException(502, QStringLiteral("图片校验失败"));
        }
        co_return QByteArray(response.body);
    } catch (...) {
        // Covers failures from the reference check onwards and passes the same exception on. A
        // storage failure does not come here, because the inner handler has already absorbed it.
        trace(traceAvatar, "request-error");
        throw;
    }
}

QCoro::Task<QByteArray> MediaDownloads::stickerBytes(Json sticker) {
    const auto self = _client().shared_from_this();
    // A sticker that is not an object, or whose fields are missing or of another type, is not
    // refused here. It yields an empty URL, a null size or an empty digest, and the later checks
    // turn that into the verification error.
    const QString url = sticker.is_object() && sticker.value("url", Json()).is_string()
                            ? QString::fromStdString(sticker["url"].get<std::string>())
                            : QString();
    const Json byteSize = sticker.is_object() ? sticker.value("byteSize", Json()) : Json();
    const QString sha256 = sticker.is_object() && sticker.value("sha256", Json()).is_string()
                               ? QString::fromStdString(sticker["sha256"].get<std::string>())
                               : QString();
    std::exception_ptr lastFailure;
    // A service that keeps its stickers itself names its own content route.
    static const QRegularExpression serviceRoute(QStringLiteral(
        "^/v1/stickers/items/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/content$"));
    // A URL of this form has the service as its only source: a bad status, length or digest ends
    // the call here and no storage candidate is tried.
    if (serviceRoute.match(url).hasMatch()) {
        auto fetching =
            contentRoute(url, std::nullopt, smallMediaCap, {}, RuvexApiClient::defaultRequestTimeout);
        const HttpResponse response = co_await std::move(fetching);
        if (response.statusCode != 200) {
            refuseStatus(response, QStringLiteral("贴纸下载失败"));
        }
        // The size must be a JSON integer; get on another type could throw or convert, so the type
        // is tested first.
        if (byteSize.is_number_integer() && response.body.size() == byteSize.get<std::int64_t>()) {
            auto checking = mediaDigestMatches(response.body, sha256);
            if (co_await std::move(checking)) {
                co_return QByteArray(response.body);
            }
        }
        throw ApiException(502, QStringLiteral("贴纸下载校验失败"));
    }
    const QStringList candidates = url.isEmpty() ? QStringList() : candidatesFor(url);
    for (const QString& candidate : candidates) {
        try {
            auto fetching = _cosGet(candidate, smallMediaCap);
            const HttpResponse response = co_await std::move(fetching);
            if (response.statusCode == 200 && byteSize.is_number_integer() &&
                response.body.size() == byteSize.get<std::int64_t>()) {
                auto checking = mediaDigestMatches(response.body, sha256);
                if (co_await std::move(checking)) {
                    co_return QByteArray(response.body);
                }
            }
        } catch (...) {
            // Only thrown failures are kept, and a later one replaces an earlier one. If the first
            // candidate throws and the second answers with the wrong length, the first one's
            // exception is still the one looked at below.
            lastFailure = std::current_exception();
        }
    }
    if (lastFailure) {
        // An ApiException among the failures reaches the caller unchanged, since a throw inside a
        // handler is not caught by the handlers next to it. Other kinds are swallowed and become
        // the general verification error.
        try {
            std::rethrow_exception(lastFailure);
        } catch (const ApiException&) {
            throw;
        } catch (...) {
        }
    }
    throw ApiException(502, QStringLiteral("贴纸下载校验失败"));
}

QCoro::Task<QByteArray> MediaDownloads::videoPoster(model::MessageAttachment attachment) {
    const auto self = _client().shared_from_this();
    if (attachment.downloadUrl()) {
        try {
            auto describing = _client().videoPlayback(attachment);
            const Json playback = co_await std::move(describing);
            // A playback answer that is not an object makes value throw, which the handler below
            // turns into the thumbnail fallback.
            const Json posterUrl = playback.value("posterUrl", Json());
            if (posterUrl.is_string()) {
                auto fetching = _cosGet(QString::fromStdString(posterUrl.get<std::string>()), smallMediaCap);
                const HttpResponse response = co_await std::move(fetching);
                // Parameters are cut off before the comparison: "image/jpeg; charset=binary" is
                // compared as "image/jpeg".
                const QByteArray type =
                    response.header("content-type").value_or(QByteArray()).split(';').value(0);
                // There is no recorded length or digest for a poster, so status, content type and
                // a non-empty body decide.
                if (response.statusCode == 200 && type == "image/jpeg" && !response.body.isEmpty()) {
                    co_return QByteArray(response.body);
                }
            }
        } catch (const std::exception&) {
            // the thumbnail route
        }
    }
    // The last source, with its own 120-second timeout; here the status alone decides.
    auto fetching = contentRoute(attachmentRoute(attachment, "thumbnail"), std::nullopt, smallMediaCap, {},
                                 thumbnailTimeout);
    const HttpResponse response = co_await std::move(fetching);
    if (response.statusCode != 200) {
        refuseStatus(response, QStringLiteral("视频预览不可用"));
    }
    co_return QByteArray(response.body);
}

QCoro::Task<QByteArray> MediaDownloads::cosPosterBytes(QString url) {
    const auto self = _client().shared_from_this();
    // A URL of the wrong kind is the caller's mistake and gives std::invalid_argument before any
    // request, while a bad answer gives ApiException.
    if (!model::isCosMediaUrl(url, _storageHosts().mediaHostRules()) ||
        !QUrl(url).path().endsWith(QStringLiteral("-poster.jpg"))) {
        throw std::invalid_argument("封面地址无效");
    }
    auto fetching = _cosGet(url, smallMediaCap);
    const HttpResponse response = co_await std::move(fetching);
    // The length test has to come first, as the next two read the bytes by index. 0xFF 0xD8 is the
    // marker that opens a JPEG.
    if (response.statusCode != 200 || response.body.size() < 3 ||
        static_cast<unsigned char>(response.body[0]) != 0xFF ||
        static_cast<unsigned char>(response.body[1]) != 0xD8) {
        throw ApiException(502, QStringLiteral("视频封面暂未就绪"));
    }
    co_return QByteArray(response.body);
}

QCoro::Task<QByteArray> MediaDownloads::cosPictureBytes(QString url) {
    const auto self = _client().shared_from_this();
    if (!model::isCosMediaUrl(url, _storageHosts().mediaHostRules())) {
        throw std::invalid_argument("图片地址无效");
    }
    // The caller supplies nothing but a URL, so there is no digest to compare; the attachment cap
    // and the 15-second limit bound the fetch.
    auto fetching = cosGetWithin(url, attachmentCap, {}, socialImageStorageLimit);
    const HttpResponse response = co_await std::move(fetching);
    if (response.statusCode != 200 || response.body.isEmpty()) {
        throw ApiException(502, QStringLiteral("无效图片响应"));
    }
    co_return QByteArray(response.body);
}

QCoro::Task<> MediaDownloads::downloadMediaFile(MediaFileDownload download, UploadControl* control,
                                                TransferProgress onProgress) {
    const auto self = _client().shared_from_this();
    if (_client().isClosed()) {
        throw StateException("API client is closed");
    }
    const auto transfer = _storageTransfer();
    // The api:: qualifier is needed because the member of the same name hides the free function.
    // That function takes the transfer by reference, so the local above must stay until the await
    // has finished.
    auto fetching = api::downloadMediaFile(*transfer, _storageHosts(), std::move(download), control,
                                           std::move(onProgress));
    co_await std::move(fetching);
}

}  // namespace corvena::api
