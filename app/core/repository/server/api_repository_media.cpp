// The attachment side of the repository's media part: bytes for the
// conversation's tiles, album viewer and stickers, from verified memory,
// the account's disk cache or the server.
#include "core/api/api_client.h"
#include "core/api/api_origins.h"
#include "core/api/media/storage_hosts.h"
#include "core/api/media/storage_transfer.h"
#include "core/api/media/video_stream_download.h"
#include "core/media/attachment_downloads.h"
#include "core/media/attachment_thumbnails.h"
#include "core/media/local_preview_cache.h"
#include "core/media/local_thumbnails.h"
#include "core/media/media_cache.h"
#include "core/media/playable_videos.h"
#include "core/repository/server/api_social_repository.h"

namespace corvena::repository::server {

namespace {

// Builds the parts that download, preview and play attachments, and puts thin methods in front of
// them that check access and pass the call on. The parts know the repository only through
// callbacks for membership, privacy epoch, access revision and server requests. They also lean on
// one another: thumbnails ask the video part for files, and the video part asks for downloads and
// thumbnails. Those callbacks look the member up when they run, which lets the parts be built one
// after another despite the circle.
QCoro::Task<void> streamVideo(std::shared_ptr<api::StorageTransfer> transfer,
                              api::VideoStreamDownload download, api::TransferProgress onProgress) {
    auto streaming = api::downloadVideoStreamToFile(*transfer, std::move(download), std::move(onProgress));
    co_await std::move(streaming);
}

}  // namespace

// Order counts here: _mediaCache must exist before the call, and _localThumbnails before
// _attachmentThumbnails, because both are dereferenced while the parts are built. The callbacks
// that capture this are valid only as long as the repository, so the parts must not call them
// after it is gone.
void ApiSocialRepository::_buildMediaParts() {
    media::AttachmentAccess access;
    access.requireMember = [this](const QString& chatId) { _requireMember(chatId); };
    access.privacyEpoch = [this] { return _privacyEpoch; };
    access.accessRevision = [this](const QString& chatId) { return _chatAccessRevision(chatId); };
    // Splits by encryption: an encrypted attachment is fetched to a file and read back by
    // _openE2eeAttachment, a plain one comes straight from the client. The download part sees
    // bytes in both cases.
    access.fetch = [this, client = _client](model::MessageAttachment attachment,
                                            std::function<void(std::int64_t, std::int64_t)> onProgress) {
        if (attachment.e2ee()) {
            return _openE2eeAttachment(std::move(attachment), std::move(onProgress));
        }
        return client->downloadAttachment(std::move(attachment), std::move(onProgress));
    };
    _attachmentDownloads = std::make_unique<media::AttachmentDownloads>(*_mediaCache, std::move(access));

    _localThumbnails = std::make_unique<media::LocalThumbnails>(_options.thumbnailer);
    media::ThumbnailAccess thumbnails;
    thumbnails.requireMember = [this](const QString& chatId) { _requireMember(chatId); };
    thumbnails.privacyEpoch = [this] { return _privacyEpoch; };
    thumbnails.accessRevision = [this](const QString& chatId) { return _chatAccessRevision(chatId); };
    thumbnails.poster = [client = _client](model::MessageAttachment attachment) {
        return client->videoPoster(std::move(attachment));
    };
    // _playableVideos is still null when this is assigned, as it is built last. The callback reads
    // the member only when called, so it must not run before this method ends.
    thumbnails.localVideoFile = [this](model::MessageAttachment attachment) {
        return _playableVideos->cachedVideoFile(std::move(attachment));
    };
    thumbnails.playbackPath = [this](QString path, model::MessageAttachment attachment) {
        return _playableVideos->playbackPaths().ensure(std::move(path), attachment.contentType(),
                                                       attachment.byteSize(), attachment.sha256());
    };
    thumbnails.changed = [this] { notifyThumbnailChanged(); };
    _attachmentThumbnails =
        std::make_unique<media::AttachmentThumbnails>(*_mediaCache, *_localThumbnails, std::move(thumbnails));

    media::VideoAccess videos;
    videos.requireMember = [this](const QString& chatId) { _requireMember(chatId); };
    videos.privacyEpoch = [this] { return _privacyEpoch; };
    videos.accessRevision = [this](const QString& chatId) { return _chatAccessRevision(chatId); };
    videos.downloadInfo = [client = _client](model::MessageAttachment attachment) {
        return client->attachmentDownloadInfo(std::move(attachment));
    };
    videos.playback = [client = _client](model::MessageAttachment attachment) {
        return client->videoPlayback(std::move(attachment));
    };
    // One storage client for the account's video streams; each stream holds
    // it until its exchange is over, so no reply outlives its client.
    videos.stream = [transfer = std::make_shared<api::StorageTransfer>()](api::VideoStreamDownload download,
                                                                          api::TransferProgress onProgress) {
        return streamVideo(transfer, std::move(download), std::move(onProgress));
    };
    // Goes through the same download part as the conversation's pictures, so a video fetched whole
    // uses the same cache and access callbacks.
    videos.downloadAttachment = [this](model::MessageAttachment attachment) {
        return _attachmentDownloads->download(std::move(attachment));
    };
    // Put together anew on each call, so a changed client configuration is picked up without
    // rebuilding the video part.
    videos.requestPolicy = [client = _client] {
        const api::StorageHosts hosts = api::StorageHosts::fromConfig(client->config());
        media::MediaRequestPolicy policy;
        // The origin requests go to now (the client may have failed over).
        policy.apiOrigin = QUrl(api::originText(client->_uri(QStringLiteral("/"))));
        // Upload and media hosts go into one list, so the policy treats both groups alike.
        policy.storageHosts = hosts.uploadHosts + hosts.mediaHosts;
        return policy;
    };
    videos.hostRules = [this] { return mediaHostRules(); };
    // Read at the time of each request and not stored, so a token renewed after the build is the
    // one used. Without a token the result is an empty string.
    videos.accessToken = [client = _client] { return client->accessToken.value_or(QString()); };
    videos.thumbnailFromFile = [this](const model::MessageAttachment& attachment, const QString& path) {
        // A thumbnail that is already cached ends it here, which spares a second extraction from
        // the same video.
        if (_disposed || _attachmentThumbnails->cached(attachment)) {
            return;
        }
        // The lambda captures nothing and gets its values as parameters on purpose: a coroutine
        // copies its parameters into its frame, while captures would die with the temporary lambda
        // at the end of this statement. The thumbnails object is passed by reference, so it must
        // outlive the detached task.
        _detached.run(
            [](media::AttachmentThumbnails& thumbnails, model::MessageAttachment attachment,
               QString path) -> QCoro::Task<void> {
                auto extracting = thumbnails.extractFromFile(std::move(attachment), std::move(path));
                co_await std::move(extracting);
            }(*_attachmentThumbnails, attachment, path),
            QStringLiteral("video thumbnail"));
    };
    videos.sealedFile = [this](model::MessageAttachment attachment) {
        return _downloadE2eeAttachmentFile(std::move(attachment), {});
    };
    videos.openSealed = [this](QString containerPath, model::MessageAttachment attachment) {
        return _openSealedFile(std::move(containerPath), std::move(attachment), nullptr);
    };
    // Comes last because its callbacks use the download and thumbnail parts, which exist by now.
    _playableVideos =
        std::make_unique<media::PlayableVideos>(*_mediaCache, std::move(videos), videoCacheProgress());
}

// Stops the parts but does not reset their pointers, since callbacks and detached thumbnail tasks
// may still refer to these objects until the repository itself goes.
void ApiSocialRepository::_disposeMediaParts() {
    _playableVideos->dispose();
    _attachmentThumbnails->dispose();
    _attachmentThumbnails->clear();
}

QCoro::Task<QByteArray> ApiSocialRepository::downloadAttachment(model::MessageAttachment attachment) {
    // The chat id is read before the attachment is moved into the download call. As this is a
    // coroutine, an exception from the check is kept in the task and reaches the caller at the
    // await, not at the call.
    _requireMember(attachment.chatId());
    auto loading = _attachmentDownloads->download(std::move(attachment));
    co_return co_await std::move(loading);
}

QCoro::Task<QByteArray> ApiSocialRepository::downloadAttachmentWithProgress(
    model::MessageAttachment attachment, Progress onProgress) {
    // Follows downloadAttachment step by step; the one difference is the progress function, which
    // is handed over to the download part.
    _requireMember(attachment.chatId());
    auto loading = _attachmentDownloads->downloadWithProgress(std::move(attachment), std::move(onProgress));
    co_return co_await std::move(loading);
}

QCoro::Task<std::optional<QByteArray>> ApiSocialRepository::restoreCachedAttachment(
    model::MessageAttachment attachment) {
    // Membership is checked even though the bytes may already be on this device: having a cached
    // copy does not by itself give access to it.
    _requireMember(attachment.chatId());
    auto restoring = _attachmentDownloads->restore(std::move(attachment));
    co_return co_await std::move(restoring);
}

std::optional<QByteArray> ApiSocialRepository::cachedAttachmentBytes(
    const model::MessageAttachment& attachment) const {
    // Gives nullopt where the coroutine versions run _requireMember, so it can be called without
    // waiting or handling an exception. A disposed repository, a chat that is not in _knownChats
    // and one that is only cached for reading all yield nothing, even if the bytes are in memory.
    // The disposed test comes first, before _collections is touched.
    if (_disposed || !_collections->state()._knownChats.contains(attachment.chatId()) ||
        isChatReadOnlyCached(attachment.chatId())) {
        return std::nullopt;
    }
    return _attachmentDownloads->cached(attachment);
}

// --- Link previews ----------------------------------------------------------------------

void ApiSocialRepository::cacheLinkPreview(const QString& url,
                                           const repository::LinkPreviewSnapshot& snapshot) {
    _requireActive();
    linkPreviews().put(url, snapshot);
}

std::optional<repository::LinkPreviewSnapshot> ApiSocialRepository::cachedLinkPreview(
    const QString& url) const {
    // A read after disposal is answered with nothing, while the matching write goes through
    // _requireActive.
    if (_disposed) {
        return std::nullopt;
    }
    // The store reads its map on first use and moves a hit to the newest place.
    return const_cast<ApiSocialRepository*>(this)->linkPreviews().get(url);
}

// --- Videos and their thumbnails ---------------------------------------------------------

QCoro::Task<std::optional<QByteArray>> ApiSocialRepository::attachmentThumbnail(
    model::MessageAttachment attachment) {
    _requireMember(attachment.chatId());
    auto loading = _attachmentThumbnails->thumbnail(std::move(attachment));
    co_return co_await std::move(loading);
}

std::optional<QByteArray> ApiSocialRepository::cachedAttachmentThumbnail(
    const model::MessageAttachment& attachment) const {
    // The same gate as in cachedAttachmentBytes. The two must change together, or a chat whose
    // pictures are withheld would still show their thumbnails.
    if (_disposed || !_collections->state()._knownChats.contains(attachment.chatId()) ||
        isChatReadOnlyCached(attachment.chatId())) {
        return std::nullopt;
    }
    return _attachmentThumbnails->cached(attachment);
}

QCoro::Task<std::optional<QByteArray>> ApiSocialRepository::restoreCachedAttachmentThumbnail(
    model::MessageAttachment attachment) {
    _requireMember(attachment.chatId());
    auto restoring = _attachmentThumbnails->restore(std::move(attachment));
    co_return co_await std::move(restoring);
}

QCoro::Task<QString> ApiSocialRepository::attachmentPlaybackLocation(model::MessageAttachment attachment) {
    _requireMember(attachment.chatId());
    auto resolving = _playableVideos->playbackLocation(std::move(attachment));
    co_return co_await std::move(resolving);
}

QCoro::Task<std::optional<repository::VideoPlaybackSource>> ApiSocialRepository::windowsPlaybackSource(
    model::MessageAttachment attachment) {
    _requireMember(attachment.chatId());
    // Tested before the attachment is moved and before any resolving starts, so other kinds of
    // attachment cost no download.
    if (!attachment.isVideo()) {
        co_return std::nullopt;
    }
    auto resolving = _playableVideos->resolvePlayablePath(std::move(attachment));
    // Awaited on its own: GCC 12 mishandles a co_await inside an initializer list.
    QString path = co_await std::move(resolving);
    co_return repository::VideoPlaybackSource{std::move(path), {}};
}

QCoro::Task<std::optional<QString>> ApiSocialRepository::recoverVideoPlayback(
    model::MessageAttachment attachment) {
    _requireMember(attachment.chatId());
    auto recovering = _playableVideos->recover(std::move(attachment));
    co_return co_await std::move(recovering);
}

QCoro::Task<void> ApiSocialRepository::cacheIncomingVideo(model::MessageAttachment attachment) {
    // Asks only for an active repository, unlike the neighbours that check membership here; the
    // video part has a requireMember callback of its own. _fetchMediaAhead runs this detached and
    // ignores how it ends.
    _requireActive();
    auto caching = _playableVideos->cacheIncoming(std::move(attachment));
    co_await std::move(caching);
}

std::function<void(const Json&)> ApiSocialRepository::recordMediaOperation() const {
    // The editors keep the callback: it may outlive the repository and its client.
    return [client = std::weak_ptr<api::RuvexApiClient>(_client)](const Json& event) {
        // The lock keeps the client alive for the length of the call. An event that arrives after
        // the client is gone is dropped without a word.
        if (const auto live = client.lock()) {
            live->recordMediaOperation(event);
        }
    };
}

}  // namespace corvena::repository::server
