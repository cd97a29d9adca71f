// Media fetched ahead of need: a new message's pictures, stickers and videos,
// and the newest messages of an opened chat, so that their bubbles render
// from local data. Everything is fire-and-forget.
#include "core/repository/server/api_social_repository.h"

namespace corvena::repository::server {

namespace {

// Starts media fetches whose results nobody waits for. A new message and an opened chat both pass
// their attachments to _fetchMediaAhead, which picks a fetch by kind, wraps it in dropping and
// runs it on _detached. The fetches are the repository's ordinary methods, so their access checks
// apply here as well.
constexpr int kWarmMessages = 8;

bool isReadable(const model::Message& message) {
    return !message.redacted() && !message.e2eePending() && !message.e2eeUnavailable() &&
           !message.e2eeNotOnDevice();
}

// Waits for a fetch and drops what it gives, failures included.
template <typename T>
QCoro::Task<void> dropping(QCoro::Task<T> fetch) {
    // A failed access check inside the fetch also ends here, because the task carries it to the
    // await. Since the result is not stored, the template also fits tasks without a value, such as
    // cacheIncomingVideo.
    try {
        co_await std::move(fetch);
    } catch (...) {
        // a warm-up never reports
    }
}

}  // namespace

void ApiSocialRepository::_prefetchIncomingMedia(const model::Message& message) {
    if (_disposed || !isReadable(message)) {
        return;
    }
    for (const model::MessageAttachment& attachment : message.mediaAttachments()) {
        // A new message's video is cached whole; opening a chat passes false and gets only the
        // thumbnails.
        _fetchMediaAhead(attachment, true);
    }
}

void ApiSocialRepository::_warmRecentMedia(const QString& chatId) {
    if (_disposed) {
        return;
    }
    // A copy of the list, because the fetches start running inside the loop and a change to the
    // held messages must not disturb the iterators.
    const QList<model::Message> cached = _reading._messagesByChat.value(chatId).items();
    int seen = 0;
    // Goes from newest to oldest and counts unreadable messages too: if three of the newest eight
    // are unreadable, the media of five is fetched and the ninth is not looked at.
    for (auto message = cached.crbegin(); message != cached.crend() && seen < kWarmMessages;
         ++message, ++seen) {
        if (isReadable(*message)) {
            for (const model::MessageAttachment& attachment : message->mediaAttachments()) {
                _fetchMediaAhead(attachment, false);
            }
        }
        const auto& sender = message->sender();
        // Outside the readable test, as a message that cannot be shown still has a sender with an
        // avatar.
        if (sender && sender->avatarUrl && !sender->avatarUrl->trimmed().isEmpty()) {
            _detached.run(dropping(avatarImageBytes(*sender->avatarUrl)), QStringLiteral("avatar warm-up"));
        }
    }
}

void ApiSocialRepository::_fetchMediaAhead(const model::MessageAttachment& attachment, bool cacheVideo) {
    const QString what = QStringLiteral("media warm-up");
    if (attachment.kind() == u"image") {
        _detached.run(dropping(downloadAttachment(attachment)), what);
    } else if (attachment.kind() == u"sticker") {
        // Only a plain sticker with a URL can be described by this small record. An encrypted one
        // takes the attachment path, which leads to decryption.
        if (!attachment.e2ee() && attachment.downloadUrl()) {
            const Json sticker{{"id", attachment.id().toStdString()},
                               {"sha256", attachment.sha256().toStdString()},
                               {"byteSize", attachment.byteSize()},
                               {"url", attachment.downloadUrl()->toStdString()}};
            _detached.run(dropping(stickerBytes(sticker)), what);
        } else {
            _detached.run(dropping(downloadAttachment(attachment)), what);
        }
    } else if (attachment.isVideo()) {
        _detached.run(dropping(attachmentThumbnail(attachment)), what);
        if (cacheVideo) {
            _detached.run(dropping(cacheIncomingVideo(attachment)), what);
        }
    }
}

}  // namespace corvena::repository::server
