// The attachment side of the repository's media part: bytes for the
// conversation's tiles, album viewer and stickers, from verified memory,
// the account's disk cache or the server.
#include "core/api/api_client.h"
#include "core/media/attachment_downloads.h"
#include "core/media/media_cache.h"
#include "core/repository/server/api_social_repository.h"

namespace corvena::repository::server {

void ApiSocialRepository::_buildMediaParts() {
    media::AttachmentAccess access;
    access.requireMember = [this](const QString& chatId) { _requireMember(chatId); };
    access.privacyEpoch = [this] { return _privacyEpoch; };
    access.accessRevision = [this](const QString& chatId) { return _chatAccessRevision(chatId); };
    access.fetch = [this, client = _client](model::MessageAttachment attachment,
                                            std::function<void(std::int64_t, std::int64_t)> onProgress) {
        if (attachment.e2ee()) {
            return _openE2eeAttachment(std::move(attachment), std::move(onProgress));
        }
        return client->downloadAttachment(std::move(attachment), std::move(onProgress));
    };
    _attachmentDownloads = std::make_unique<media::AttachmentDownloads>(*_mediaCache, std::move(access));
}

QCoro::Task<QByteArray> ApiSocialRepository::downloadAttachment(model::MessageAttachment attachment) {
    _requireMember(attachment.chatId());
    auto loading = _attachmentDownloads->download(std::move(attachment));
    co_return co_await std::move(loading);
}

QCoro::Task<QByteArray> ApiSocialRepository::downloadAttachmentWithProgress(
    model::MessageAttachment attachment, Progress onProgress) {
    _requireMember(attachment.chatId());
    auto loading = _attachmentDownloads->downloadWithProgress(std::move(attachment), std::move(onProgress));
    co_return co_await std::move(loading);
}

QCoro::Task<std::optional<QByteArray>> ApiSocialRepository::restoreCachedAttachment(
    model::MessageAttachment attachment) {
    _requireMember(attachment.chatId());
    auto restoring = _attachmentDownloads->restore(std::move(attachment));
    co_return co_await std::move(restoring);
}

std::optional<QByteArray> ApiSocialRepository::cachedAttachmentBytes(
    const model::MessageAttachment& attachment) const {
    if (_disposed || !_collections->state()._knownChats.contains(attachment.chatId()) ||
        isChatReadOnlyCached(attachment.chatId())) {
        return std::nullopt;
    }
    return _attachmentDownloads->cached(attachment);
}

}  // namespace corvena::repository::server
