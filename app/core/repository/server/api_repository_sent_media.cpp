// What the sender keeps of its own attachments: the payloads it sent are
// cached locally so its views show them without a download (an encrypted
// one as plaintext, under the attachment's own size and digest), and the
// echo of an own encrypted message waits while its send still runs.
#include <QCryptographicHash>

#include "core/base/errors.h"
#include "core/media/attachment_files.h"
#include "core/media/attachment_upload_item.h"
#include "core/media/attachment_upload_queue.h"
#include "core/media/media_cache.h"
#include "core/media/playable_videos.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/e2ee_state.h"

namespace corvena::repository::server {

using model::MessageAttachment;

// Runs as two passes over the same lists: beforeSend picks the audio and images, the other pass
// everything else. The lists are paired by index, and the shorter one ends the loop. The items are
// held as plain pointers and read again after each wait, so they must stay alive until the task
// has finished.
QCoro::Task<void> ApiSocialRepository::_cacheQueuedMedia(
    std::vector<const media::AttachmentUploadItem*> media, std::vector<MessageAttachment> attachments,
    bool beforeSend) {
    if (attachments.empty()) {
        co_return;
    }
    const std::weak_ptr<int> life = _life;
    const QString chatId = attachments.front().chatId();
    // Asked anew after waits, because the chat can be left or the repository destroyed meanwhile.
    // The life token has to be tested first: it sits in the coroutine's own frame, while every
    // later test reads members.
    const auto accessible = [&] {
        return !life.expired() && !_disposed && _collections->state()._knownChats.contains(chatId) &&
               !isChatReadOnlyCached(chatId);
    };
    for (std::size_t index = 0; index < media.size() && index < attachments.size(); ++index) {
        if (!accessible()) {
            co_return;
        }
        const media::AttachmentUploadItem& medium = *media[index];
        const MessageAttachment& attachment = attachments[index];
        const bool early = medium.kind == u"audio" || medium.kind == u"image";
        // With a voice clip and a video queued, the pass with beforeSend true stores the clip and
        // skips the video, and the later pass does the reverse.
        if (early != beforeSend) {
            continue;
        }
        const repository::AttachmentDraft draft = medium.draft();
        try {
            // A video is copied file to file, so its content is never read into memory here. Only
            // a copy that was really made, in a chat still accessible, is reported as fully
            // loaded.
            if (medium.kind == u"video" && draft.path) {
                auto copying = _mediaCache->copyFile(
                    chatId, media::PlayableVideos::playableKey(attachment), *draft.path,
                    attachment.byteSize(), media::VideoPlaybackPaths::extensionFor(attachment.contentType()));
                const std::optional<QString> copied = co_await std::move(copying);
                if (copied && accessible()) {
                    _playableVideos->setProgress(attachment, 1.0);
                }
                continue;
            }
            QByteArray bytes = medium.bytes;
            if (bytes.isEmpty() && draft.path && medium.kind == u"audio") {
                bytes = media::AttachmentFiles::readStagedAttachment(*draft.path, medium.byteSize());
            }
            if (bytes.isEmpty()) {
                continue;  // other file-backed media are not kept
            }
            const QString digest =
                QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
            // toHex gives lower case, so the announced digest is lowered before comparing. The
            // exception goes no further than the catch below: this item stays uncached and the
            // loop takes the next one.
            if (bytes.size() != attachment.byteSize() || digest != attachment.sha256().toLower()) {
                throw StateException("录音缓存校验失败");
            }
            auto storing = _mediaCache->put(chatId, attachment.id(), bytes);
            co_await std::move(storing);
        } catch (...) {
            // A failed cache write must not fail the send, so it is only counted. The counter
            // belongs to the repository, hence the life test.
            if (!life.expired()) {
                _mediaCache->diagnostics().count(QStringLiteral("upload.localCacheFailure"));
            }
        }
    }
}

// Looks for one sign of a running send and stops at the first. Apart from the attachment check,
// the signs concern the whole chat, so another message still on its way also gives true.
bool ApiSocialRepository::_ownEncryptedSendRunning(const QString& chatId, const model::Message& message) {
    if (!_e2eeState) {
        return false;
    }
    const E2eeState& state = *_e2eeState;
    if (state.olmSends.value(chatId) > 0) {
        return true;
    }
    for (const MessageAttachment& attachment : message.mediaAttachments()) {
        if (state.privateAttachmentIds.contains(attachment.id())) {
            return true;
        }
    }
    if (_attachmentUploadQueue) {
        for (const media::AttachmentUploadItem& item : _attachmentUploadQueue->itemsFor(chatId)) {
            // Queue items in any other state do not count, so one that has stopped does not hold
            // the echo back.
            if (item.e2ee && (item.status == media::AttachmentUploadStatus::uploading ||
                              item.status == media::AttachmentUploadStatus::sending)) {
                return true;
            }
        }
    }
    for (const model::Message& pending : pendingTextsFor(chatId)) {
        // A failed text may stay in the pending list; counting it would keep the answer true for
        // as long as it is there.
        if (pending.e2ee() && !pending.sendFailed()) {
            return true;
        }
    }
    return false;
}

}  // namespace corvena::repository::server
