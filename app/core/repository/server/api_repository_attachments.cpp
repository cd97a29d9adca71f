// The attachment send path and the forward sender of the server-backed
// repository: what the upload and forward queues call for each item.
#include <QCryptographicHash>
#include <algorithm>
#include <stdexcept>

#include "core/api/media/media_digest.h"
#include "core/api/media/upload_control.h"
#include "core/api/records/client_records.h"
#include "core/base/errors.h"
#include "core/base/service_unavailable.h"
#include "core/base/text_length.h"
#include "core/e2ee/attachment_file_io.h"
#include "core/e2ee/e2ee_attachment_cipher.h"
#include "core/e2ee/e2ee_attachment_key_vault.h"
#include "core/e2ee/olm_models.h"
#include "core/media/attachment_files.h"
#include "core/media/attachment_upload_queue.h"
#include "core/media/forward_queue.h"
#include "core/media/media_cache.h"
#include "core/model/record_fields.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/chat_sending.h"
#include "core/repository/server/e2ee_state.h"

namespace corvena::repository::server {

using api::ApiException;
using model::Message;
using model::MessageAttachment;

namespace {

// The larger bound applies to drafts of kind file or video, the smaller to every other kind. Both
// are inclusive: a draft of another kind with 10485760 bytes passes, and one byte more is refused.
constexpr std::int64_t kMaximumFileBytes = 1073741824;
constexpr std::int64_t kMaximumInMemoryKindBytes = 10485760;

QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// What one send shares between its upload loops.
struct AttachmentSend {
    std::shared_ptr<media::AttachmentUploadItem> item;
    // Non-owning pointers from item->media(). The shared item is held beside them because the
    // upload loops and the progress callback use these pointers after suspensions.
    std::vector<media::AttachmentUploadItem*> media;
    // uploaded and keys run parallel to media: slot i belongs to medium i, whichever loop finishes
    // it and in whatever order. The slots in keys stay empty for a send that is not end-to-end
    // encrypted.
    std::vector<std::optional<MessageAttachment>> uploaded;
    std::vector<std::optional<model::E2eeAttachmentKey>> keys;
    QStringList temporaryFiles;
    std::size_t next = 0;
    std::exception_ptr failure;
    std::function<void(std::int64_t)> progress;

    void report() const {
        std::int64_t sum = 0;
        for (const auto* medium : media) {
            sum += medium->uploadedBytes;
        }
        if (progress) {
            progress(sum);
        }
    }
};

// Each path has its own try block, so one file that cannot be removed neither keeps the others on
// disk nor replaces the failure the send is about to report.
void removeTemporaryFiles(const QStringList& paths) {
    for (const QString& path : paths) {
        try {
            media::AttachmentFiles::removeAttachmentFile(path);
        } catch (...) {
        }
    }
}

}  // namespace

// Pins the chat's encryption mode under a new key, then queues the draft under the same key. The
// upload happens later in _sendQueuedAttachment, which asks for the mode with that key again. The
// task ends once the item is queued, not when the message is delivered.
QCoro::Task<void> ApiSocialRepository::sendAttachment(QString chatId, repository::AttachmentDraft draft,
                                                      QString caption,
                                                      std::optional<QString> replyToMessageId) {
    const QString trimmed = caption.trimmed();
    // The limit is measured on the trimmed caption, which is also the text that gets queued, so
    // surrounding blanks do not count against the 4000.
    if (text::codePoints(trimmed) > 4000) {
        refuse(400, send_text::kCaptionTooLong);
    }
    _requireWritable(chatId);
    const std::weak_ptr<int> life = _life;
    const QString key =
        api::createIdempotencyKey(QStringLiteral("attachment"), *_options.clock, _options.random);
    auto pinning = _encryptionForSend(chatId, key);
    const model::ChatEncryptionState pinned = co_await std::move(pinning);
    // The life token must be tested first. Once it has expired the repository is gone, and reading
    // _disposed would touch a destroyed object.
    if (life.expired() || _disposed) {
        throw StateException(guard_text::kDisposed);
    }
    // The exception is kept here because co_await is not allowed inside a catch handler, and
    // releasing the pin has to be awaited before the failure is passed on.
    std::exception_ptr failure;
    try {
        auto enqueuing = _attachmentUploadQueue->enqueue(trimmed, chatId, draft, key, replyToMessageId, {},
                                                         pinned.enabled());
        co_await std::move(enqueuing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!life.expired()) {
            // Nothing was queued, so nothing would ever release the pin.
            auto releasing = _releaseEncryptionModePin(chatId, key);
            co_await std::move(releasing);
        }
        std::rethrow_exception(failure);
    }
}

void ApiSocialRepository::_startOutgoingQueues() {
    if (_disposed) {
        return;
    }
    _detached.run(_attachmentUploadQueue->drain(), QStringLiteral("attachment queue"));
    _detached.run(_forwardQueue->resume(), QStringLiteral("forward queue"));
}

// Turns the JSON payload built by the attachment send into the structure the sealing overload
// takes. A missing text becomes an empty one, while a reply that is not an object or attachments
// that are not an array are left out without an error.
QCoro::Task<Json> ApiSocialRepository::_sendPrivatePayload(QString chatId, Json payload, QString sendKey,
                                                           QStringList attachmentIds) {
    e2ee::OlmPrivatePayload sealed;
    sealed.text = model::textOf(payload, "text").value_or(QString());
    sealed.replyToMessageId = model::textOf(payload, "replyToMessageId");
    if (const auto reply = payload.find("reply"); reply != payload.end() && reply->is_object()) {
        sealed.reply = *reply;
    }
    if (const auto keys = payload.find("attachments"); keys != payload.end() && keys->is_array()) {
        sealed.attachments.assign(keys->begin(), keys->end());
    }
    std::vector<QString> ids(attachmentIds.begin(), attachmentIds.end());
    // The send's mode pin keeps the chat's encryption version for this send.
    const qint64 version = encryptionForChat(chatId).version();
    // This calls the overload that also takes the version and the sealed structure; it does not
    // recurse.
    auto sending =
        _sendPrivatePayload(chatId, version, std::move(sendKey), std::move(sealed), std::move(ids));
    co_return co_await std::move(sending);
}

QCoro::Task<void> ApiSocialRepository::_forwardQueuedItem(media::ForwardItem item) {
    // The same checks as a direct forward: encrypted messages are refused,
    // an unknown target is read first, and the answer must match.
    auto forwarding = forwardMessage(item.source, item.message, item.target, item.key, item.messages);
    co_await std::move(forwarding);
}

// Takes one queued item from upload to shown message: settle the mode, upload the media, cache
// them, send the message, check the answer, then record it. An exception before messageId is set
// means the item was not confirmed as sent. Liveness is checked again after suspensions, and the
// right to write again after the uploads and after caching, since either can change meanwhile.
QCoro::Task<void> ApiSocialRepository::_sendQueuedAttachment(
    std::shared_ptr<media::AttachmentUploadItem> item, api::UploadControl* control,
    std::function<void(std::int64_t)> progress) {
    const std::weak_ptr<int> life = _life;
    const auto client = _client;
    const QString chatId = item->chat;
    const auto gone = [&life, this] { return life.expired() || _disposed; };
    _requireWritable(chatId);
    // The item's key is the one sendAttachment pinned with, so this asks for the mode chosen when
    // the item was queued.
    auto pinning = _encryptionForSend(chatId, item->key);
    const model::ChatEncryptionState pinned = co_await std::move(pinning);
    if (gone()) {
        throw api::UploadCancelledException();
    }
    const bool endToEnd = pinned.enabled();
    item->e2ee = endToEnd;
    notifyRepo();

    auto send = std::make_shared<AttachmentSend>();
    send->item = item;
    send->media = item->media();
    send->uploaded.resize(send->media.size());
    send->keys.resize(send->media.size());
    send->progress = std::move(progress);

    // Uploads medium i; the loops below take the media by index.
    const auto upload = [this, life, client, chatId, endToEnd, control,
                         send](std::size_t index) -> QCoro::Task<void> {
        // The reference stays usable across the awaits below because this closure holds a share of
        // send, which in turn holds the item.
        media::AttachmentUploadItem& medium = *send->media[index];
        const repository::AttachmentDraft draft = medium.draft();
        api::throwIfCancelled(control);
        const std::int64_t size = draft.size();
        const bool large = draft.kind == u"file" || draft.kind == u"video";
        if (size < 1 || size > (large ? kMaximumFileBytes : kMaximumInMemoryKindBytes)) {
            throw std::invalid_argument("附件大小无效");
        }
        // From here on, toUpload is what travels to the server. For a sealed medium its path, size
        // and digest are those of the encrypted data, while draft and medium keep describing the
        // plain content.
        repository::AttachmentDraft toUpload = draft;
        std::optional<e2ee::E2eeAttachmentSeal> seal;
        if (endToEnd) {
            if (!_attachmentKeyVault) {
                throw ServiceUnavailableException("E2eeAttachmentKeyVault", "keyFor");
            }
            // The vault entry is named by the repository's namespace and the medium's own key, so
            // a later attempt at the same medium asks for the same entry and two media of one
            // album do not share one.
            auto keying = _attachmentKeyVault->keyFor(_namespace + u':' + medium.key);
            const QString keyText = co_await std::move(keying);
            if (life.expired()) {
                throw api::UploadCancelledException();
            }
            auto sealing = e2ee::sealE2eeAttachmentDraft(draft, keyText, control,
                                                         media::AttachmentFiles::stagingDirectory());
            seal = (co_await std::move(sealing)).withThumbnail(medium.thumbnail);
            if (life.expired()) {
                throw api::UploadCancelledException();
            }
            toUpload = seal->uploadDraft;
            // The sealed file is noted as soon as it is known, so the cleanup after the loops
            // removes it even when a later step of this upload throws.
            if (toUpload.path) {
                send->temporaryFiles << *toUpload.path;
            }
        }
        QString digest;
        if (toUpload.path) {
            auto digesting = api::attachmentFileDigest(*toUpload.path, toUpload.size(), control);
            digest = co_await std::move(digesting);
        } else {
            digest = sha256Hex(toUpload.bytes.value_or(QByteArray()));
        }
        if (life.expired()) {
            throw api::UploadCancelledException();
        }
        // An earlier attempt may already have uploaded this medium. The request is then skipped,
        // but the stored attachment still goes through the checks below, and the sealing above has
        // run again to supply the key that is bound to it.
        const bool resumed = medium.uploadedAttachment.has_value();
        MessageAttachment attachment = resumed ? *medium.uploadedAttachment : MessageAttachment({});
        if (!resumed) {
            const std::int64_t plainSize = medium.byteSize();
            // The upload's key is derived from the medium's key alone, so each attempt at the same
            // medium sends the same one.
            auto uploading = client->uploadAttachment(
                chatId, toUpload, QStringLiteral("upload-") + sha256Hex(medium.key.toUtf8()), control,
                [life, send, index, plainSize](std::int64_t sent, std::int64_t total) {
                    if (life.expired()) {
                        return;
                    }
                    media::AttachmentUploadItem& target = *send->media[index];
                    // Sent bytes are scaled to the plain size, because a sealed upload can be
                    // larger than what the views count. With plainSize 1000 and total 1040, 520
                    // sent bytes become 1000 * 520 / 1040 = 500. Without a usable total the raw
                    // count is taken, and the clamp keeps it within the plain size. At the 1 GiB
                    // limit the product is about 2 to the power 60, which still fits 64 bits.
                    const std::int64_t scaled = total < 1 || plainSize < 1 ? sent : plainSize * sent / total;
                    target.uploadedBytes = std::clamp<std::int64_t>(scaled, 0, plainSize);
                    send->report();
                });
            auto guarded = _writeRequest<MessageAttachment>(chatId, std::move(uploading), false);
            attachment = co_await std::move(guarded);
            if (life.expired()) {
                throw api::UploadCancelledException();
            }
        }
        // The server may classify a plain file as a video, so that one difference is accepted. A
        // video that comes back as a file is not.
        const bool kindMatches =
            attachment.kind() == toUpload.kind || (toUpload.kind == u"file" && attachment.kind() == u"video");
        // Digest and size are compared with what was prepared in this attempt. A resumed sealed
        // medium is exempt from that comparison; a resumed plain one is not.
        const bool contentMatches = (endToEnd && resumed) || (attachment.sha256() == digest &&
                                                              attachment.byteSize() == toUpload.size());
        if (attachment.chatId() != chatId || attachment.name() != toUpload.name || !kindMatches ||
            !contentMatches) {
            refuse(502, "附件上传响应不匹配");
        }
        // Set only after the answer passed the checks, since a later attempt takes this field as
        // proof that the upload is done. The checkpoint below follows it for the same reason.
        medium.uploadedAttachment = attachment;
        medium.uploadedBytes = medium.byteSize();
        if (seal) {
            const model::E2eeAttachmentKey bound = seal->bind(attachment);
            send->keys[index] = bound;
            send->uploaded[index] = attachment.withE2ee(bound);
        } else {
            send->uploaded[index] = attachment;
        }
        // The thumbnail is a convenience: a failure to store it is only counted and the send goes
        // on.
        if (medium.thumbnail && !medium.thumbnail->isEmpty()) {
            try {
                auto storing = _mediaCache->put(chatId + QStringLiteral(":thumbnails"), attachment.id(),
                                                *medium.thumbnail);
                co_await std::move(storing);
            } catch (...) {
                if (!life.expired()) {
                    _mediaCache->diagnostics().count(QStringLiteral("upload.thumbnailCacheFailure"));
                }
            }
            if (life.expired()) {
                throw api::UploadCancelledException();
            }
            notifyThumbnailChanged();
        }
        auto saving = _attachmentUploadQueue->checkpoint(send->item->key);
        co_await std::move(saving);
        send->report();
    };
    // One loop per medium, at most two; a loop stops at its first failure.
    const auto loop = [send, upload]() -> QCoro::Task<void> {
        // No suspension lies between the test and the increment below, so the two loops cannot
        // take the same medium. With three media the loops start on 0 and 1, and whichever
        // finishes first takes 2. After a failure the other loop finishes its current medium and
        // then stops.
        while (send->next < send->media.size() && !send->failure) {
            const std::size_t index = send->next++;
            try {
                co_await upload(index);
            } catch (...) {
                // Only the first failure is kept, so a follow-up error in the other loop does not
                // hide the original cause.
                if (!send->failure) {
                    send->failure = std::current_exception();
                }
                co_return;
            }
        }
    };
    {
        // A QCoro task starts running when it is called, so both loops must be started before
        // either is awaited; otherwise the uploads would run one after the other. Both must also
        // be finished before this block ends, because they use closures and shared state of this
        // function. The loops catch their own failures, so awaiting the first does not skip the
        // second.
        auto first = loop();
        if (send->media.size() > 1) {
            auto second = loop();
            co_await std::move(first);
            co_await std::move(second);
        } else {
            co_await std::move(first);
        }
    }
    // Runs after both loops have ended, when no upload reads the files any more, and before the
    // rethrow, so that success and failure both clean up.
    removeTemporaryFiles(send->temporaryFiles);
    if (send->failure) {
        std::rethrow_exception(send->failure);
    }
    if (gone()) {
        throw api::UploadCancelledException();
    }
    api::throwIfCancelled(control);
    _requireWritable(chatId);

    std::vector<MessageAttachment> uploaded;
    for (const auto& attachment : send->uploaded) {
        // Each slot is filled here: without a failure the loops have taken every index, and an
        // upload that returns normally has set its slot.
        uploaded.push_back(*attachment);
    }
    const std::vector<const media::AttachmentUploadItem*> sentMedia(send->media.begin(), send->media.end());
    {
        // Voice and images show from the cache the moment the message does.
        auto caching = _cacheQueuedMedia(sentMedia, uploaded, true);
        co_await std::move(caching);
    }
    if (gone()) {
        throw api::UploadCancelledException();
    }
    api::throwIfCancelled(control);
    _requireWritable(chatId);
    const auto replyId = item->reply;
    Message message(Message::Fields{});
    std::vector<MessageAttachment> finalAttachments;
    if (endToEnd) {
        // Sealing needs a known peer, so the send is refused before any payload is built.
        if (_reading._directPeers.value(chatId).isEmpty()) {
            refuse(409, send_text::kPeerUnknown);
        }
        Json keys = Json::array();
        for (const auto& key : send->keys) {
            if (key) {
                keys.push_back(key->toJson());
            }
        }
        // Caption, reply and attachment keys travel inside the sealed payload. That is why the
        // answer's own body must be empty below and the shown message is filled in again from the
        // item.
        Json payload{{"text", item->caption.toStdString()},
                     {"replyToMessageId", replyId ? Json(replyId->toStdString()) : Json(nullptr)},
                     {"attachments", keys}};
        if (const auto snapshot = _privateReply(chatId, replyId)) {
            payload["reply"] = replySnapshotJson(*snapshot);
        }
        QStringList attachmentIds;
        for (const auto& attachment : uploaded) {
            attachmentIds << attachment.id();
        }
        // Their echo waits for this send (the realtime handler asks).
        struct SendingPrivately {
            std::weak_ptr<int> life;
            E2eeState* state;
            QStringList ids;
            // A destructor covers every way out of this branch, including refusals and exceptions,
            // so no id stays marked after the send. The state belongs to the repository, hence the
            // life test before the pointer is used.
            ~SendingPrivately() {
                if (!life.expired()) {
                    for (const QString& id : ids) {
                        state->privateAttachmentIds.remove(id);
                    }
                }
            }
        } sendingPrivately{life, &e2eeState(), attachmentIds};
        // The ids are marked before the request starts, because the echo can arrive earlier than
        // the answer.
        for (const QString& id : attachmentIds) {
            e2eeState().privateAttachmentIds.insert(id);
        }
        auto sending =
            _writeRequest<Json>(chatId, _sendPrivatePayload(chatId, payload, item->key, attachmentIds));
        const Json answer = co_await std::move(sending);
        if (gone()) {
            throw api::UploadCancelledException();
        }
        const auto e2eeFlag = answer.find("e2ee");
        // A missing body counts as empty, but a missing or non-boolean e2ee flag is refused: the
        // answer must confirm that the message was stored as encrypted.
        if (model::textOf(answer, "chatId") != chatId || model::textOf(answer, "senderId") != _user.id() ||
            model::textOf(answer, "body").value_or(QString()) != QString() || e2eeFlag == answer.end() ||
            !e2eeFlag->is_boolean() || !e2eeFlag->get<bool>()) {
            refuse(502, "加密附件消息发送响应不匹配");
        }
        const Message sent = _reader->_messageFromJson(answer);
        const auto shown = sent.mediaAttachments();
        if (shown.size() != send->keys.size()) {
            refuse(502, "加密附件响应数量不匹配");
        }
        // Keys are matched by the digest of the uploaded bytes, not by position. If the keys were
        // held as A, B and the answer lists B, A, each attachment still gets its own key.
        for (const MessageAttachment& attachment : shown) {
            const auto key =
                std::find_if(send->keys.begin(), send->keys.end(), [&attachment](const auto& held) {
                    return held && held->transportSha256() == attachment.sha256();
                });
            if (key == send->keys.end()) {
                refuse(502, "加密附件响应与上传记录不匹配");
            }
            finalAttachments.push_back(attachment.withE2ee(**key));
        }
        Message::Changes changes;
        changes.text = item->caption;
        // The first attachment is set on its own as well as in the list, so a single attachment
        // and an album are filled in the same way.
        changes.attachment = finalAttachments.front();
        changes.attachments = finalAttachments;
        changes.reply = _privateReply(chatId, replyId);
        changes.e2ee = true;
        changes.e2eePending = false;
        changes.e2eeUnavailable = false;
        changes.e2eeNotOnDevice = false;
        message = sent.copyWith(std::move(changes));
    } else {
        api::SendMessageOptions options;
        options.replyToMessageId = replyId;
        // An album names its attachments as a list, a single medium uses the separate field; only
        // one of the two is set.
        if (item->isAlbum()) {
            for (const auto& attachment : uploaded) {
                options.attachmentIds.push_back(attachment.id());
            }
        } else {
            options.attachmentId = uploaded.front().id();
        }
        auto request = client->sendMessage(chatId, item->caption, static_cast<int>(pinned.version()),
                                           item->key, options);
        auto guarded = _writeRequest<Json>(chatId, std::move(request));
        const Json answer = co_await std::move(guarded);
        if (gone()) {
            throw api::UploadCancelledException();
        }
        // An answer that does not describe this send is a failure: the
        // message is neither recorded nor shown.
        message = _reader->_messageFromJson(answer);
        const auto shown = message.mediaAttachments();
        // Kept optional so that no reply equals no reply, while an answer with a reply that was
        // not asked for, or without one that was, fails the comparison below.
        const std::optional<QString> repliedTo =
            message.reply() ? std::optional<QString>(message.reply()->messageId()) : std::nullopt;
        bool matches = model::textOf(answer, "chatId") == chatId &&
                       model::textOf(answer, "senderId") == _user.id() &&
                       model::textOf(answer, "body").value_or(QString()) == item->caption &&
                       repliedTo == replyId && shown.size() == uploaded.size() && !message.id().isEmpty();
        // Unlike the encrypted branch, order matters here: attachment i of the answer must be
        // upload i. The sizes were compared above, so the index stays within both lists.
        for (std::size_t index = 0; matches && index < shown.size(); ++index) {
            matches = shown[index].id() == uploaded[index].id() &&
                      shown[index].sha256() == uploaded[index].sha256();
        }
        if (!matches) {
            refuse(502, "附件发送响应不匹配");
        }
        finalAttachments = uploaded;
    }

    _cancelDeferredOwnE2ee(message.id());
    // A chat that has left the known set gets no new row, although its message was sent; the item
    // is still marked as delivered below.
    if (!gone() && _collections->state()._knownChats.contains(chatId)) {
        _insertSentMessage(chatId, message);
    }
    item->messageId = message.id();
    notifyRepo();
    // The message has already been delivered, so a failed save is only counted. Letting it escape
    // would report a delivered message as a failed send.
    try {
        auto saving = _attachmentUploadQueue->checkpoint(item->key);
        co_await std::move(saving);
    } catch (...) {
        if (!life.expired()) {
            _mediaCache->diagnostics().count(QStringLiteral("upload.deliveredCheckpointFailure"));
        }
    }
    if (gone() || !_collections->state()._knownChats.contains(chatId)) {
        co_return;
    }
    auto caching = _cacheQueuedMedia(sentMedia, finalAttachments, false);
    co_await std::move(caching);
    if (gone() || !_collections->state()._knownChats.contains(chatId)) {
        co_return;
    }
    for (const MessageAttachment& attachment : finalAttachments) {
        if (attachment.isVideo() && !cachedAttachmentThumbnail(attachment)) {
            // The lambda takes its values as parameters because these are copied into the
            // coroutine's frame, whereas captures would vanish with the temporary closure. Running
            // it detached lets the send finish without waiting for thumbnails.
            _detached.run(
                [](ApiSocialRepository* self, MessageAttachment video) -> QCoro::Task<void> {
                    auto loading = self->attachmentThumbnail(std::move(video));
                    co_await std::move(loading);
                }(this, attachment),
                QStringLiteral("video thumbnail"));
        }
    }
}

}  // namespace corvena::repository::server
