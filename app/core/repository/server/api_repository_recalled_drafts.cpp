// Re-editing a recalled attachment: a sendable draft rebuilt from what this
// device still holds of it, or from the server while it still stores it.
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <typeinfo>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/api/guards/repository_guards.h"
#include "core/api/media/media_file_download.h"
#include "core/api/media/upload_control.h"
#include "core/base/errors.h"
#include "core/e2ee/e2ee_worker.h"
#include "core/media/attachment_files.h"
#include "core/media/media_cache.h"
#include "core/model/cos_media_url.h"
#include "core/model/record_fields.h"
#include "core/repository/server/api_social_repository.h"

namespace corvena::repository::server {

namespace {

// Rebuilds a draft from a recalled attachment along one of two routes. Small images, audio and
// stickers become bytes in memory, from the cache or a download. The rest becomes a staged file,
// copied from a verified cache entry, a decrypted download or the server's object. Membership is
// tested at the start and again before a draft is returned, since access can end during the waits.
constexpr std::int64_t kInMemoryLimit = 10485760;
constexpr const char* kCacheCheckFailed = "撤回附件缓存校验失败";
constexpr const char* kIdentityMismatch = "撤回附件下载身份不匹配";

// The limit is inclusive: an image of 10485760 bytes is rebuilt in memory, one byte more sends it
// along the file route. Audio is also recognised by content type, so a "file" of type audio/mpeg
// counts, while a video does not.
bool rebuiltInMemory(const model::MessageAttachment& attachment) {
    const bool audio =
        attachment.kind() == u"audio" || attachment.contentType().startsWith(QStringLiteral("audio/"));
    return (attachment.kind() == u"image" || audio || attachment.kind() == u"sticker") &&
           attachment.byteSize() <= kInMemoryLimit;
}

// Labels the download measurement only. A kind outside the three, such as "file" or a sticker
// above the memory limit, becomes "other".
QString cdnMediaKind(const model::MessageAttachment& attachment) {
    const QString& kind = attachment.kind();
    return kind == u"video" || kind == u"audio" || kind == u"image" ? kind : QStringLiteral("other");
}

// An object-storage media address; the loopback store of the tests answers
// on the port the client's storage transfers are set to.
bool storageUrl(const QString& url, int storagePort, const model::MediaHostRules& hosts) {
    // Only a port equal to the storage port is dropped before the host rules are applied; another
    // explicit port stays in the address they judge.
    QUrl parsed(url, QUrl::StrictMode);
    if (parsed.port() != -1 && parsed.port() == storagePort) {
        parsed.setPort(-1);
    }
    return model::isCosMediaUrl(parsed.toString(QUrl::FullyEncoded), hosts);
}

// The draft owns its file: a fresh staged copy that neither the media
// cache's trim nor the download budget can take away while it waits in the
// preview or the send queue (which deletes it once it is uploaded).
QCoro::Task<QString> stagedCopy(QString source, std::int64_t byteSize) {
    const QString target = media::AttachmentFiles::newStagingFile();
    // Named first: a capturing lambda inside a co_await expression is destroyed twice by GCC 12.
    auto copy = [source, target, byteSize] {
        // QFile::copy does not overwrite an existing file, so the target has to be gone first. The
        // size is compared afterwards to catch a copy that came out short.
        QFile::remove(target);
        if (!QFile::copy(source, target) || QFileInfo(target).size() != byteSize) {
            throw StorageException("attachment copy failed");
        }
    };
    try {
        auto copying = e2ee::onWorker(std::move(copy));
        co_await std::move(copying);
    } catch (...) {
        // A failed copy may have left part of the file behind, and no draft would own it.
        media::AttachmentFiles::removeAttachmentFile(target);
        throw;
    }
    co_return target;
}

}  // namespace

QCoro::Task<std::optional<AttachmentDraft>> ApiSocialRepository::recalledAttachmentDraft(
    model::MessageAttachment attachment, Progress onProgress) {
    const QString chatId = attachment.chatId();
    _requireMember(chatId);
    const std::weak_ptr<int> life = _life;
    // The order of the test matters: once the life pointer has expired, _disposed belongs to a
    // destroyed object and must not be read.
    const auto requireLife = [&life, this] {
        if (life.expired() || _disposed) {
            throw StateException(guard_text::kDisposed);
        }
    };

    if (rebuiltInMemory(attachment)) {
        auto restoring = restoreCachedAttachment(attachment);
        std::optional<QByteArray> bytes = co_await std::move(restoring);
        requireLife();
        if (!bytes) {
            auto downloading = downloadAttachmentWithProgress(attachment, onProgress);
            bytes = co_await std::move(downloading);
            requireLife();
        }
        _requireMember(chatId);
        // One check serves cached and downloaded bytes alike. toHex gives lowercase digits and the
        // comparison is exact, so the attachment's digest must be lowercase too.
        const QString digest =
            QString::fromLatin1(QCryptographicHash::hash(*bytes, QCryptographicHash::Sha256).toHex());
        if (bytes->size() != attachment.byteSize() || digest != attachment.sha256()) {
            refuse(502, kCacheCheckFailed);
        }
        AttachmentDraft draft;
        draft.name = attachment.name();
        draft.kind = attachment.kind();
        draft.bytes = std::move(*bytes);
        draft.durationSeconds = attachment.durationSeconds();
        co_return draft;
    }

    // Larger media and files: the verified disk copy, else the server's object.
    std::optional<QString> source;
    {
        auto finding = _mediaCache->pathFor(chatId, attachment.id(), attachment.byteSize());
        source = co_await std::move(finding);
        requireLife();
        if (source) {
            // The path was found by id and size alone, so the content is checked as well. A
            // mismatch clears the source, and the file is fetched as if it had never been cached.
            auto verifying = _mediaCache->matchesSha256(chatId, attachment.id(), attachment.byteSize(),
                                                        attachment.sha256());
            if (!co_await std::move(verifying)) {
                source.reset();
            }
            requireLife();
        }
    }
    // An encrypted attachment gets its file here and skips the request for a download address.
    if (!source && attachment.e2ee()) {
        auto opening = _downloadE2eeAttachmentFile(attachment, onProgress);
        source = co_await std::move(opening);
        requireLife();
    } else if (!source) {
        const auto client = _client;
        auto asking = client->attachmentDownloadInfo(attachment.serverView());
        const Json info = co_await std::move(asking);
        requireLife();
        // A missing size, or one sent as text, becomes no value, which cannot equal the
        // attachment's size and leads to the refusal below.
        const auto size =
            info.is_object() && info.contains("byteSize") && info["byteSize"].is_number_integer()
                ? std::optional<std::int64_t>(info["byteSize"].get<std::int64_t>())
                : std::nullopt;
        const std::optional<QString> url = model::textOf(info, "downloadUrl");
        // The answer must name the same attachment, chat, size and digest, and point to media
        // storage, before its address is used.
        if (model::textOf(info, "id") != attachment.id() || model::textOf(info, "chatId") != chatId ||
            size != attachment.byteSize() || model::textOf(info, "sha256") != attachment.sha256() || !url ||
            !storageUrl(*url, client->storagePort(), mediaHostRules())) {
            refuse(502, kIdentityMismatch);
        }
        // A finished download of the same identity is answered from disk.
        media::AttachmentFiles files(
            _preferences, [client](api::MediaFileDownload download, api::UploadControl* control,
                                   api::TransferProgress progress) {
                return client->downloadMediaFile(std::move(download), control, std::move(progress));
            });
        api::UploadControl control;
        api::CdnProbeReport probe;
        probe.mediaKind = cdnMediaKind(attachment);
        QElapsedTimer stopwatch;
        stopwatch.start();
        // Shared with the progress callback, so the count stays valid for as long as the callback
        // is kept.
        auto received = std::make_shared<std::int64_t>(0);
        std::exception_ptr failure;
        try {
            // The identity joins namespace, attachment id and digest, as in "n1:a7:" followed by
            // the digest, so a change in one of them makes it another download.
            auto fetching = files.downloadAttachmentFile(
                *url, attachment.byteSize(), attachment.sha256(),
                _namespace + u':' + attachment.id() + u':' + attachment.sha256(), &control,
                [received, onProgress](std::int64_t done, std::int64_t total) {
                    *received = done;
                    if (onProgress) {
                        onProgress(done, total);
                    }
                });
            source = co_await std::move(fetching);
            probe.success = true;
            // Set by hand, not read from a response, so a file answered from disk is recorded as
            // 200 too.
            probe.statusCode = 200;
        } catch (const api::ApiException& refused) {
            failure = std::current_exception();
            probe.statusCode = refused.statusCode();
            probe.errorCode = QString::fromLatin1(typeid(refused).name());
        } catch (const api::MediaDownloadStatusException& refused) {
            failure = std::current_exception();
            probe.statusCode = refused.status();
            probe.errorCode = QString::fromLatin1(typeid(refused).name());
        } catch (const std::exception& other) {
            failure = std::current_exception();
            probe.errorCode = QString::fromLatin1(typeid(other).name());
        }
        // Recorded before the failure is thrown again, so failed downloads are measured with the
        // bytes they reached.
        if (!life.expired()) {
            probe.bytes = *received;
            probe.elapsedMs = stopwatch.elapsed();
            client->recordCdnProbe(probe);
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
        requireLife();
    }
    auto copying = stagedCopy(*source, attachment.byteSize());
    const QString path = co_await std::move(copying);
    // From here the staged file exists without an owner, so each way out before the draft is
    // returned has to delete it.
    if (life.expired() || _disposed) {
        media::AttachmentFiles::removeAttachmentFile(path);
        throw StateException(guard_text::kDisposed);
    }
    try {
        _requireMember(chatId);
    } catch (...) {
        media::AttachmentFiles::removeAttachmentFile(path);
        throw;
    }
    AttachmentDraft draft;
    draft.name = attachment.name();
    // A large image or audio file comes back as a plain "file"; only video keeps its kind on this
    // route.
    draft.kind = attachment.isVideo() ? QStringLiteral("video") : QStringLiteral("file");
    draft.path = path;
    draft.byteSize = attachment.byteSize();
    draft.bytes = QByteArray();
    draft.durationSeconds = attachment.durationSeconds();
    co_return draft;
}

}  // namespace corvena::repository::server
