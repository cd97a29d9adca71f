// Drafts and clearing a chat on this device in the server-backed repository:
// drafts of encrypted direct chats stay in memory, and a local clear takes
// the chat's rows, receipts, decrypt work and encrypted media with it.
#include <QDir>
#include <QFile>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/api/guards/repository_guards.h"
#include "core/e2ee/e2ee_attachment_cipher.h"
#include "core/e2ee/olm_message_cipher.h"
#include "core/media/media_cache.h"
#include "core/media/playable_videos.h"
#include "core/model/record_fields.h"
#include "core/repository/local/local_social_repository.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/chat_history.h"
#include "core/repository/server/chat_message_views.h"
#include "core/repository/server/chat_row_reader.h"
#include "core/repository/server/e2ee_state.h"
#include "core/repository/server/held_messages.h"
#include "core/repository/server/message_sync.h"
#include "core/storage/preferences_store.h"

namespace corvena::repository::server {

using model::Message;

namespace {

// Keeps unsent text and clears chats from this device. Reads and writes of a draft choose between
// the memory map and the UI store by the same test. A clear first fixes a clearing point, the
// highest sequence known for the chat, then tells the server if needed, records the point, resets
// paging and decrypt state, splits the held messages at the point and purges the media of the
// removed ones. The coroutines can outlive the repository, so after an await they look at the
// _life token before they touch members.
constexpr std::chrono::milliseconds kDraftNotifyDelay{350};

// The media cache entries an encrypted attachment may leave behind, as
// (group suffix, key suffix).
const std::pair<const char*, const char*> kEncryptedMediaEntries[] = {
    {"", ""},
    {"", "-e2ee-ciphertext"},
    {"", "-playback-route-v2"},
    {"", "-playback-h264-v1"},
    {":thumbnails", ""},
};

}  // namespace

// --- Drafts ---------------------------------------------------------------------------------

QString ApiSocialRepository::draftFor(const QString& key) const {
    if (_disposed) {
        return QString();
    }
    // The memory map is asked first, so a key with an entry here gives that text whatever _usesOlm
    // says now.
    if (const auto held = _reading._volatileDrafts.constFind(key); held != _reading._volatileDrafts.cend()) {
        return *held;
    }
    // For an Olm key the store is not even read, so text that may still lie there does not show up
    // as its draft.
    return _usesOlm(key) ? QString() : _uiStore->draftFor(key);
}

void ApiSocialRepository::setDraft(const QString& key, const QString& text) {
    _requireActive();
    // A key already held in memory goes on being written there even when _usesOlm is false for it;
    // otherwise draftFor would keep returning the old memory entry over the newly stored text.
    if (!_usesOlm(key) && !_reading._volatileDrafts.contains(key)) {
        _uiStore->setDraft(key, text);
        return;
    }
    // An encrypted chat's draft never reaches the disk.
    if (text.isEmpty()) {
        // Empty text drops the entry instead of keeping an empty one, so the contains test above
        // no longer ties the key to memory.
        _reading._volatileDrafts.remove(key);
    } else {
        _reading._volatileDrafts.insert(key, text);
    }
    const std::weak_ptr<int> life = _life;
    E2eeState& state = e2eeState();
    state.draftTimer = _timers->start(kDraftNotifyDelay, false, [this, life] {
        if (life.expired()) {
            return;
        }
        // The handle moves to a local that lives until the callback returns, so a listener that
        // calls setDraft from notifyRepo fills an empty slot and does not replace the timer that
        // is running.
        const auto self = std::move(e2eeState().draftTimer);
        notifyRepo();
    });
}

// --- Clearing a chat on this device ------------------------------------------------------------

QCoro::Task<void> ApiSocialRepository::clearLocalChat(QString chatId, bool hide) {
    _requireActive();
    const std::weak_ptr<int> life = _life;
    // A reference of its own keeps the client alive across the awaits.
    const auto client = _client;
    // The token is tested first because _disposed is a member and may be read only while the
    // repository exists.
    const auto gone = [&] { return life.expired() || _disposed; };
    auto syncing = _syncLegacyHiddenChats();
    co_await std::move(syncing);
    if (gone()) {
        throw StateException(guard_text::kDisposed);
    }

    // The point is the larger of the read state and the highest sequence among the chat's
    // messages: read up to 40 with messages 38, 41 and 45 gives 45. Messages without a sequence do
    // not count, and with nothing known the point stays 0.
    BigInt point(0);
    if (const auto read = _reading._readStates.constFind(chatId); read != _reading._readStates.cend()) {
        point = read->messageSequence();
    }
    for (const Message& message : messagesFor(chatId)) {
        if (message.sequence() && *message.sequence() > point) {
            point = *message.sequence();
        }
    }
    const auto& rows = _collections->state()._chatRows;
    // Worked out before the later awaits and kept as a plain bool, so the reference to the rows is
    // not used after a suspension.
    const bool direct = std::any_of(rows.begin(), rows.end(), [&chatId](const Json& row) {
        return model::textOf(row, "id") == chatId && model::textOf(row, "kind") == u"direct";
    });

    // The server is told before the local steps below: if the request throws, the chat's messages,
    // receipts and paging are still as they were. Group chats and clears without hide skip the
    // request.
    if (hide && direct) {
        auto hiding = client->hideDirectChat(chatId, point);
        co_await std::move(hiding);
        if (gone()) {
            throw StateException(guard_text::kDisposed);
        }
        // The media parts read this counter through their privacyEpoch callbacks and can tell that
        // access changed while they were working.
        ++_privacyEpoch;
        _raiseChatListVersion();
    }
    // Recorded before the next await, so the point is already set if the repository is disposed
    // while receipts are being cleared.
    _chatPreferences->clear(chatId, point, hide);

    auto clearing = _olmCipher->clearChatReceipts(chatId);
    co_await std::move(clearing);
    if (gone()) {
        throw StateException(guard_text::kDisposed);
    }
    _messageViews->clearViewportsOf(chatId);
    _setEncryptedHistoryBoundary(chatId, std::nullopt);
    // Without this mark the chat's next latest-page load counts as its first and sets a new
    // boundary, even if the page reaches held messages.
    e2eeState().lazyLoadedChats.remove(chatId);
    _pruneInvisibleDecryptWork();
    // Nothing from before the clearing point is paged in again.
    _messageSync->restoreOlderCursor(chatId, std::nullopt);
    (void)_preferences.remove(_messageSync->pagingKey(chatId).toStdString());
    if (_history) {
        _history->endOlderPaging(chatId);
    }
    if (direct) {
        _chatPreferences->setFlag(chatId, chat::ChatFlag::hiddenSynced, true);
    }

    // Everything up to the clearing point goes, with what was decrypted of it.
    QList<Message> kept;
    QList<Message> removed;
    // The test is inclusive: with a point of 45, message 45 goes and 46 stays. A message without a
    // sequence stays too, as does one that arrived with a higher number during the awaits above.
    for (const Message& message : _reading._messagesByChat.value(chatId)) {
        (message.sequence() && *message.sequence() <= point ? removed : kept).append(message);
    }
    E2eeState& state = e2eeState();
    for (const Message& message : removed) {
        state.payloads.remove(message.id());
        state.decryptFlights.remove(message.id());
        state.retryTimers.remove(message.id());
        state.retryCounts.remove(message.id());
        state.attempts.remove(message.id());
    }
    // Nothing suspends between reading the held messages and this insert, so no other coroutine on
    // this thread can add a message that the new list would overwrite.
    _reading._messagesByChat.insert(chatId, HeldMessages(std::move(kept)));
    _messageViews->invalidate(chatId);
    _reading._messageRevisions[chatId] += 1;
    _noteEncryptedHistoryChanged(chatId);

    auto purging = _purgeEncryptedMedia(chatId, removed);
    co_await std::move(purging);
    // The messages are already gone here, so a disposal during the purge ends the task quietly,
    // where the earlier checks throw.
    if (gone()) {
        co_return;
    }
    _clearDesktopNotifications(chatId);
    notifyRepo();
}

// Removes cache entries one at a time and logs each failure without stopping, so one stubborn
// entry does not keep the others on disk. The arguments are taken by value because they must live
// in the coroutine across its awaits.
QCoro::Task<void> ApiSocialRepository::_purgeEncryptedMedia(QString chatId, QList<Message> removed) {
    const std::weak_ptr<int> life = _life;
    for (const Message& message : removed) {
        if (!message.e2ee()) {
            continue;
        }
        for (const auto& attachment : message.mediaAttachments()) {
            // For chat c and attachment a this removes a, a-e2ee-ciphertext and the two playback
            // keys from group c, then a from group c:thumbnails. A new kind of cached copy needs a
            // row in the table, or a clear leaves it behind.
            for (const auto& [group, suffix] : kEncryptedMediaEntries) {
                if (life.expired() || _disposed) {
                    co_return;
                }
                try {
                    auto removing = _mediaCache->remove(chatId + QLatin1String(group),
                                                        attachment.id() + QLatin1String(suffix));
                    co_await std::move(removing);
                } catch (...) {
                    logMessageFailure(chatId, QStringLiteral("history.clear-media"),
                                      std::current_exception());
                }
            }
            if (life.expired() || _disposed || !attachment.isVideo()) {
                continue;
            }
            // An opened video also left its playable copy.
            try {
                auto removing = _playableVideos->removePlayable(attachment);
                co_await std::move(removing);
                // The await may have outlasted the repository, so the stored progress is dropped
                // only if it is still there.
                if (!life.expired() && !_disposed) {
                    _playableVideos->setProgress(attachment, std::nullopt);
                }
            } catch (...) {
                logMessageFailure(chatId, QStringLiteral("history.clear-media"), std::current_exception());
            }
        }
    }
}

QCoro::Task<void> ApiSocialRepository::_purgeEncryptedHistoryMedia(QString chatId, std::vector<Json> rows) {
    QList<Message> removed;
    for (const Json& row : rows) {
        // The object test comes first because value() throws on other JSON types. A row without
        // the e2ee field yields null, which is not true, and is skipped like a plain one.
        if (!row.is_object() || row.value("e2ee", Json()) != true) {
            continue;
        }
        // A row that cannot be read is logged and left out, and the media of the remaining rows is
        // still purged.
        try {
            removed.append(_reader->_messageFromJson(row));
        } catch (...) {
            logMessageFailure(chatId, QStringLiteral("history.clear-media"), std::current_exception());
        }
    }
    auto purging = _purgeEncryptedMedia(std::move(chatId), std::move(removed));
    co_await std::move(purging);
}

// --- Encrypted attachments ---------------------------------------------------------------------

QCoro::Task<QByteArray> ApiSocialRepository::_openE2eeAttachment(
    model::MessageAttachment attachment, std::function<void(std::int64_t, std::int64_t)> onProgress) {
    // Refused before any download starts; the fetch callback in _buildMediaParts sends only
    // encrypted attachments here.
    if (!attachment.e2ee()) {
        throw StateException("Attachment is not encrypted");
    }
    const std::weak_ptr<int> life = _life;
    auto opening = _downloadE2eeAttachmentFile(attachment, std::move(onProgress));
    const QString path = co_await std::move(opening);
    if (life.expired()) {
        throw StateException(guard_text::kDisposed);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw api::ApiException(507, QStringLiteral("加密附件缓存失败"));
    }
    co_return file.readAll();
}

}  // namespace corvena::repository::server
