// Sending, recall, direct chats, navigation, the outbox hooks and the
// encryption-mode pins of sends in the server-backed repository.
#include <algorithm>

#include "core/api/api_failure_status.h"
#include "core/api/api_values.h"
#include "core/api/guards/repository_guards.h"
#include "core/api/records/client_records.h"
#include "core/base/service_unavailable.h"
#include "core/base/text_length.h"
#include "core/e2ee/olm_message_cipher.h"
#include "core/media/attachment_upload_queue.h"
#include "core/model/message_recall_policy.h"
#include "core/model/record_fields.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/chat_message_views.h"
#include "core/repository/server/chat_sending.h"
#include "core/repository/server/realtime_events.h"
#include "core/storage/preferences_store.h"

namespace corvena::repository::server {

using api::ApiException;
using model::ChatEncryptionState;
using model::ChatPreview;
using model::Message;

namespace {

// Ends a coroutine whose repository went away during an await. It uses no member, so it can be
// called when the object no longer exists.
[[noreturn]] void disposedNow() {
    throw StateException(guard_text::kDisposed);
}

// A missing reply becomes JSON null, which keeps it distinct from every text in an operation key.
Json optionalText(const std::optional<QString>& text) {
    return text ? Json(text->toStdString()) : Json(nullptr);
}

}  // namespace

// Built on first use and held by a shared pointer, so a coroutine can keep a copy beyond the
// repository's own life.
SendingState& ApiSocialRepository::sendingState() {
    if (!_sendingState) {
        _sendingState = std::make_shared<SendingState>(SendModePins(_preferences, _namespace, _reading));
    }
    return *_sendingState;
}

// Drops each row with this id before adding the new one, so the chat ends up with a single row.
// Without atFront the row goes to the end of the list and does not keep its old place; a chat that
// had no row gets one.
void ApiSocialRepository::_replaceChatRow(const QString& chatId, const Json& row, bool atFront) {
    auto& rows = _collections->state()._chatRows;
    std::erase_if(rows, [&chatId](const Json& held) { return model::textOf(held, "id") == chatId; });
    if (atFront) {
        rows.insert(rows.begin(), row);
    } else {
        rows.push_back(row);
    }
}

bool ApiSocialRepository::_insertSentMessage(const QString& chatId, const Message& message) {
    // When the merge reports no change, the views and the revision stay as they are and nothing is
    // marked for saving.
    if (!mergeSentMessage(_reading._messagesByChat[chatId], message)) {
        return false;
    }
    _messageViews->invalidate(chatId);
    _reading._messageRevisions[chatId] += 1;
    _markHistoryDirty(chatId);
    return true;
}

// Takes a confirmed message into the history. It reads members, so callers test their life pointer
// first. True means that the repository was still active, even if the merge had nothing to change.
bool ApiSocialRepository::_takeSentText(const QString& chatId, const Message& sent) {
    // Done before the checks below, so the wait for the realtime copy of this message ends even if
    // the chat can no longer be used.
    _cancelDeferredOwnE2ee(sent.id());
    if (_disposed) {
        return false;
    }
    _requireMember(chatId);
    _insertSentMessage(chatId, sent);
    return true;
}

// --- Encryption-mode pins ------------------------------------------------------------

ChatEncryptionState ApiSocialRepository::encryptionForChat(const QString& chatId) const {
    return _reading._chatEncryption.value(chatId, ChatEncryptionState());
}

// Fixes the encryption mode of one send under its chat and key. Later steps and retries that pass
// the same key ask for the same pin, so a mode switch in the chat does not change a send half way.
QCoro::Task<ChatEncryptionState> ApiSocialRepository::_encryptionForSend(QString chatId, QString sendKey) {
    _requireActive();
    const ChatEncryptionState pinned = sendingState().pins.pin(chatId, sendKey);
    // An encrypted chat without a cipher is an error; the text is not sent in plain form instead.
    if (pinned.enabled() && !_olmCipher) {
        throw ServiceUnavailableException("OlmMessageCipher", "sendPrivateMessage");
    }
    co_return pinned;
}

QCoro::Task<void> ApiSocialRepository::_releaseEncryptionModePin(QString chatId, QString sendKey) {
    if (!_disposed) {
        sendingState().pins.release(chatId, sendKey);
    }
    co_return;
}

QCoro::Task<void> ApiSocialRepository::_clearEncryptionModePins(QString chatId) {
    if (!_disposed) {
        sendingState().pins.clear(chatId);
    }
    co_return;
}

// Fetches one direct chat again and stores its row, from which the reader takes the current state.
QCoro::Task<void> ApiSocialRepository::_refreshChatEncryptionSnapshot(QString chatId) {
    const std::weak_ptr<int> life = _life;
    const auto client = _client;
    auto fetching = client->chat(chatId);
    const Json answer = co_await std::move(fetching);
    if (life.expired()) {
        disposedNow();
    }
    _requireMember(chatId);
    // An answer for another chat, or for one that is not direct, is refused before anything held
    // is changed.
    if (model::textOf(answer, "id") != chatId || model::textOf(answer, "kind") != QLatin1String("direct")) {
        refuse(502, send_text::kSnapshotMismatch);
    }
    // The returned preview is not needed; the call is made for what the reader records from the
    // answer.
    _reader->_chatFromJson(answer);
    _replaceChatRow(chatId, answer, false);
    _raiseChatListVersion();
    notifyRepo();
}

// --- Outbox hooks ----------------------------------------------------------------------

QString ApiSocialRepository::pendingTextIdentity(const QString& chatId, const QString& localId) const {
    // Built from account, chat and local id, so the same queued text gets the same identity each
    // time. sendQueuedText uses it to acknowledge the entry.
    return api::queuedMessageIdentity(_user.id(), chatId, localId);
}

QCoro::Task<void> ApiSocialRepository::preparePendingMessage(QString chatId, QString localId) {
    _requireMember(chatId);
    // The pin is stored under localId. sendQueuedText later passes the same id as its send key and
    // so finds this pin; completePendingMessage releases it.
    auto pinning = _encryptionForSend(chatId, localId);
    co_await std::move(pinning);
}

QCoro::Task<void> ApiSocialRepository::completePendingMessage(QString chatId, QString localId) {
    auto releasing = _releaseEncryptionModePin(chatId, localId);
    co_await std::move(releasing);
}

std::optional<model::MessageReply> ApiSocialRepository::_privateReply(
    const QString& chatId, const std::optional<QString>& replyToMessageId) const {
    // Looked up with constFind because an index access on a non-const map would add an empty
    // history for an unknown chat.
    const auto held = _reading._messagesByChat.constFind(chatId);
    if (held == _reading._messagesByChat.constEnd()) {
        return std::nullopt;
    }
    return replySnapshot(*held, replyToMessageId);
}

void ApiSocialRepository::_cancelDeferredOwnE2ee(const std::optional<QString>& messageId) {
    // Both may be missing: a message without an id has no wait to cancel, and the realtime events
    // may not have been set up.
    if (messageId && _realtimeEvents) {
        _realtimeEvents->cancelOwnWait(*messageId);
    }
}

// Wraps the body in _writeRequest, so plain and encrypted texts pass through the same guard.
QCoro::Task<Message> ApiSocialRepository::_sendTextMessage(QString chatId, QString text, QString sendKey,
                                                           std::optional<QString> replyToMessageId,
                                                           bool retainModePin) {
    auto body = _sendTextBody(chatId, text, sendKey, replyToMessageId, retainModePin);
    auto guarded = _writeRequest<Message>(chatId, std::move(body));
    co_return co_await std::move(guarded);
}

QCoro::Task<Message> ApiSocialRepository::_sendTextBody(QString chatId, QString text, QString sendKey,
                                                        std::optional<QString> replyToMessageId,
                                                        bool retainModePin) {
    const std::weak_ptr<int> life = _life;
    // Copied before the first await, so that the request can use the client without going through
    // this object.
    const auto client = _client;
    const auto snapshot = _privateReply(chatId, replyToMessageId);
    auto pinning = _encryptionForSend(chatId, sendKey);
    const ChatEncryptionState pinned = co_await std::move(pinning);
    // The pinned state decides the path, not the chat's present one. The pin's version goes along
    // in both branches.
    if (pinned.enabled()) {
        auto encrypted =
            _sendEncryptedText(chatId, text, sendKey, replyToMessageId, pinned.version(), retainModePin);
        co_return co_await std::move(encrypted);
    }

    api::SendMessageOptions options;
    options.replyToMessageId = replyToMessageId;
    auto sending = client->sendMessage(chatId, text, static_cast<int>(pinned.version()), sendKey, options);
    const Json echo = co_await std::move(sending);
    if (life.expired()) {
        disposedNow();
    }
    // The echo is checked against the chat, sender and text that were sent before it is turned
    // into a message.
    checkPlainEcho(echo, chatId, _user.id(), text);
    Message sent = _reader->_messageFromJson(echo);
    const std::optional<QString> repliedTo =
        sent.reply() ? std::optional<QString>(sent.reply()->messageId()) : std::nullopt;
    // Two missing replies count as equal. A text sent as a reply to m1 whose echo has no reply, or
    // a reply to m2, ends in 502.
    if (repliedTo != replyToMessageId) {
        refuse(502, send_text::kReplyMismatch);
    }
    // Reached on success; a failure above leaves the pin in place, so a retry with the same key
    // keeps its mode. Queued sends pass true and leave the release to completePendingMessage.
    if (!retainModePin) {
        auto releasing = _releaseEncryptionModePin(chatId, sendKey);
        co_await std::move(releasing);
    }
    co_return sent;
}

QCoro::Task<void> ApiSocialRepository::sendQueuedText(QString chatId, QString text, QString localId,
                                                      std::optional<QString> replyToMessageId) {
    _requireWritable(chatId);
    const std::weak_ptr<int> life = _life;
    auto sending = _sendTextMessage(chatId, text, localId, replyToMessageId, true);
    const Message sent = co_await std::move(sending);
    // The order matters: _takeSentText uses members, so it may run just when the life pointer is
    // still valid.
    if (life.expired() || !_takeSentText(chatId, sent)) {
        co_return;
    }
    // Follows the insertion, so the confirmed message is already in the history when the waiting
    // entry is acknowledged.
    acknowledgePendingText(chatId, pendingTextIdentity(chatId, localId));
    notifyRepo();
}

// --- Direct sends --------------------------------------------------------------------

QCoro::Task<void> ApiSocialRepository::sendLocal(QString chatId, QString text,
                                                 std::optional<QString> replyToMessageId) {
    const QString trimmed = text.trimmed();
    // Length is measured after trimming and in code points, so an emoji stored as two UTF-16 units
    // counts once.
    if (text::codePoints(trimmed) > kMaxTextCodePoints) {
        refuse(400, send_text::kTextTooLong);
    }
    _requireWritable(chatId);
    // A blank text ends quietly, but after the write check: in a chat that can't be written to,
    // even a blank text is reported.
    if (trimmed.isEmpty()) {
        co_return;
    }
    // The same text in the same chat with the same reply gives the same key, while a changed reply
    // gives another. "hi" in chat c1 without a reply is built from ["message", "c1", "hi", null].
    const QString key = operationKey(Json::array(
        {"message", chatId.toStdString(), trimmed.toStdString(), optionalText(replyToMessageId)}));
    // The attempt captures its values by copy, as it may run after this function's parameters have
    // changed or gone. The key it receives serves as both send key and pin key.
    auto running = _mutate(key, [this, chatId, trimmed, replyToMessageId](QString idempotencyKey) {
        return _sendLocalAttempt(chatId, trimmed, replyToMessageId, std::move(idempotencyKey));
    });
    co_await std::move(running);
}

QCoro::Task<void> ApiSocialRepository::_sendLocalAttempt(QString chatId, QString trimmed,
                                                         std::optional<QString> replyToMessageId,
                                                         QString idempotencyKey) {
    const std::weak_ptr<int> life = _life;
    auto sending = _sendTextMessage(chatId, trimmed, idempotencyKey, replyToMessageId);
    const Message sent = co_await std::move(sending);
    if (life.expired() || !_takeSentText(chatId, sent)) {
        co_return;
    }
    // The user may have typed on while the text was being sent. After sending "hi", a draft of "
    // hi " is cleared but "hi there" is kept.
    if (draftFor(chatId).trimmed() == trimmed) {
        setDraft(chatId, QString());
    }
}

QCoro::Task<void> ApiSocialRepository::sendImageBatch(QString chatId,
                                                      std::vector<repository::AttachmentDraft> images,
                                                      QString caption,
                                                      std::optional<QString> replyToMessageId) {
    checkImageBatch(images, caption);
    _requireWritable(chatId);
    // A single image takes the ordinary attachment path and needs no album key or pin of its own
    // here.
    if (images.size() == 1) {
        auto sending = sendAttachment(chatId, images.front(), caption, replyToMessageId);
        co_await std::move(sending);
        co_return;
    }
    // Made anew for each call, so sending the same images twice gives two albums.
    const QString albumKey =
        api::createIdempotencyKey(QStringLiteral("album"), *_options.clock, _options.random);
    // Pinned before queueing, so that the whole album is queued with one encryption mode.
    auto pinning = _encryptionForSend(chatId, albumKey);
    const model::ChatEncryptionState pinned = co_await std::move(pinning);
    std::exception_ptr failure;
    try {
        const repository::AttachmentDraft first = images.front();
        auto enqueuing = _attachmentUploadQueue->enqueue(caption.trimmed(), chatId, first, albumKey,
                                                         replyToMessageId, images, pinned.enabled());
        co_await std::move(enqueuing);
    } catch (...) {
        // A handler can't contain co_await, so the exception is carried out of it and the pin is
        // released below.
        failure = std::current_exception();
    }
    if (failure) {
        // Nothing was queued, so nothing would ever release the album's pin.
        auto releasing = _releaseEncryptionModePin(chatId, albumKey);
        co_await std::move(releasing);
        std::rethrow_exception(failure);
    }
}

// --- Recall -----------------------------------------------------------------------------

QCoro::Task<void> ApiSocialRepository::recallMessage(QString chatId, QString messageId) {
    _requireMember(chatId);
    const auto shown = messagesFor(chatId);
    const auto found = std::find_if(shown.begin(), shown.end(), [&messageId](const Message& message) {
        return message.id() == messageId;
    });
    // A message that is not among the shown ones gets the same 409 as one that can no longer be
    // recalled.
    if (found == shown.end() || !model::MessageRecallPolicy::canRecall(*found, *_options.clock)) {
        refuse(409, send_text::kNotRecallable);
    }
    const QString key =
        operationKey(Json::array({"message-recall", chatId.toStdString(), messageId.toStdString()}));
    // The key passed to the attempt is ignored, because chat and message id already name the
    // recall. The operation key still ties repeated recalls of one message together.
    auto running =
        _mutate(key, [this, chatId, messageId](QString) { return _recallAttempt(chatId, messageId); });
    co_await std::move(running);
}

QCoro::Task<void> ApiSocialRepository::_recallAttempt(QString chatId, QString messageId) {
    const std::weak_ptr<int> life = _life;
    const auto client = _client;
    auto recalling = client->recallMessage(chatId, messageId);
    const Json answer = co_await std::move(recalling);
    if (life.expired()) {
        disposedNow();
    }
    // Checked before parsing, so a mismatched answer leaves the held message untouched.
    checkRecallAnswer(answer, chatId, messageId, _user.id());
    const Message recalled = _reader->_messageFromJson(answer);
    // Access to the chat may have ended during the request, so it is checked again before the
    // history is written.
    _requireMember(chatId);
    _reading._messagesByChat[chatId].upsert(recalled);
    _messageViews->invalidate(chatId);
    _reading._messageRevisions[chatId] += 1;
    _markHistoryDirty(chatId);
    notifyRepo();

    // The chat's preview line changes with the recall; a failed refresh
    // leaves the old row until the next load.
    try {
        auto fetching = client->chat(chatId);
        const Json row = co_await std::move(fetching);
        // The life pointer is tested first, as the other conditions read members. A chat that was
        // revoked during this second request is not added back to the list.
        if (!life.expired() && !_disposed && model::textOf(row, "id") == chatId &&
            _collections->state()._knownChats.contains(chatId)) {
            _reader->_chatFromJson(row);
            _replaceChatRow(chatId, row, false);
            _raiseChatListVersion();
            _collections->_saveCollectionSnapshots();
            notifyRepo();
        }
    } catch (const std::exception&) {
    }
}

// --- Direct chats ------------------------------------------------------------------------

QCoro::Task<ChatPreview> ApiSocialRepository::createDirectChat(QString userId) {
    auto starting = startDirectChat(std::move(userId));
    co_return co_await std::move(starting);
}

// Callers asking for the same user while a creation is running share its result, so two quick taps
// lead to one creation and both get the same preview or the same error.
QCoro::Task<ChatPreview> ApiSocialRepository::startDirectChat(QString userId) {
    _requireActive();
    if (userId == _user.id()) {
        refuse(400, send_text::kSelfDirect);
    }
    auto& creations = sendingState().directCreations;
    auto flight = creations[userId];
    if (!flight) {
        flight = std::make_shared<api::AsyncResult<ChatPreview>>();
        // Stored before the creation starts, because a coroutine can finish without ever
        // suspending and the clean-up then looks for this entry.
        creations[userId] = flight;
        _detached.run(_runDirectCreation(userId, flight), QStringLiteral("direct chat"));
    }
    auto waiting = api::AsyncResult<ChatPreview>::wait(flight);
    co_return co_await waiting;
}

QCoro::Task<void> ApiSocialRepository::_runDirectCreation(
    QString userId, std::shared_ptr<api::AsyncResult<ChatPreview>> flight) {
    // Keeps the map alive for the clean-up even when the repository goes first.
    const std::shared_ptr<SendingState> state = _sendingState;
    std::optional<ChatPreview> created;
    std::exception_ptr failure;
    try {
        auto creating = _createDirect(userId);
        created.emplace(co_await std::move(creating));
    } catch (...) {
        failure = std::current_exception();
    }
    // Removed before the result is published, so a waiter that asks again on waking starts a new
    // creation. The pointer comparison spares an entry that belongs to a later one.
    if (const auto held = state->directCreations.find(userId);
        held != state->directCreations.end() && held->second == flight) {
        state->directCreations.erase(held);
    }
    // Either failure or created is set here, so the flight is completed exactly once on both
    // paths.
    failure ? flight->setError(failure) : flight->setValue(std::move(*created));
}

QCoro::Task<ChatPreview> ApiSocialRepository::_createDirect(QString userId) {
    const std::weak_ptr<int> life = _life;
    const auto client = _client;
    // Called for its side effect: it makes sure that _sendingState is not null before the pointer
    // is copied below.
    sendingState();
    const std::shared_ptr<SendingState> state = _sendingState;
    // Hidden flags from this device are uploaded before the chat is opened. If that upload throws,
    // no chat is created.
    auto syncing = _syncLegacyHiddenChats();
    co_await std::move(syncing);
    if (life.expired()) {
        disposedNow();
    }

    const QString operation = operationKey(Json::array({"direct", userId.toStdString()}));
    auto& keys = state->directKeys;
    // A key left by an earlier attempt is used again. After a lost connection or a 500 the retry
    // carries the same key, so the server can tell that it is the same creation.
    if (!keys.contains(operation)) {
        keys[operation] =
            api::createIdempotencyKey(QStringLiteral("direct"), *_options.clock, _options.random);
    }
    // Copied, since the map entry can be erased while the request is waiting.
    const QString idempotencyKey = keys[operation];

    std::optional<ChatPreview> preview;
    std::exception_ptr failure;
    try {
        auto creating = client->createDirectChat(userId, idempotencyKey);
        const Json answer = co_await std::move(creating);
        if (life.expired()) {
            disposedNow();
        }
        // Checked before anything is stored; another kind of chat leaves the list as it was.
        if (model::textOf(answer, "kind") != QLatin1String("direct")) {
            refuse(502, send_text::kNotDirect);
        }
        preview.emplace(_reader->_chatFromJson(answer));
        _requireActive();
        // A chat the user had hidden here shows again.
        _chatPreferences->setFlag(preview->id(), chat::ChatFlag::hidden, false);
        _requireActive();
        _replaceChatRow(preview->id(), answer, true);
        _markChatKnown(preview->id());
        _raiseChatListVersion();
        // With the chat stored the key has done its work, and a later creation for this user gets
        // a new one.
        keys.erase(operation);
    } catch (...) {
        failure = std::current_exception();
        // A refusal means the server saw this key; a retry must not look like a repeat.
        if (const auto status = api::failureStatus(failure); status && *status >= 400 && *status <= 499) {
            keys.erase(operation);
        }
    }
    // Listeners are told after success and failure alike, provided the repository still exists.
    if (!life.expired()) {
        notifyRepo();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return *preview;
}

QCoro::Task<void> ApiSocialRepository::_syncLegacyHiddenChats() {
    _requireActive();
    // Concurrent callers share one run; a later call starts a new one.
    auto syncing = sendingState().legacyHiddenSync.join({}, [this] { return _uploadLegacyHiddenChats(); });
    co_await std::move(syncing);
}

QCoro::Task<void> ApiSocialRepository::_uploadLegacyHiddenChats() {
    const std::weak_ptr<int> life = _life;
    const auto client = _client;
    // A copy of the ids, so changes to the preferences during the awaits below don't disturb the
    // loop.
    const QStringList chatIds = _chatPreferences->chatIds();
    for (const QString& chatId : chatIds) {
        // Tested on every round because the round before may have waited for the server.
        if (life.expired() || _disposed) {
            disposedNow();
        }
        // Leaves chats that are hidden here and not yet reported. A finished upload is thus not
        // repeated on the next run.
        if (!_chatPreferences->flag(chatId, chat::ChatFlag::hidden) ||
            _chatPreferences->flag(chatId, chat::ChatFlag::hiddenSynced)) {
            continue;
        }
        // An id the server could never know (a chat made on this device) would
        // fail every run and with it every caller waiting for the upload.
        if (api::_uuidOrNull(chatId) != chatId) {
            continue;
        }
        try {
            std::optional<Json> row;
            // The row is copied out because the list may change during the awaits. The server is
            // asked just for chats that have no row here.
            for (const auto& held : _collections->state()._chatRows) {
                if (model::textOf(held, "id") == chatId) {
                    row = held;
                }
            }
            if (!row) {
                auto fetching = client->chat(chatId);
                row = co_await std::move(fetching);
                if (life.expired() || _disposed) {
                    disposedNow();
                }
            }
            // Other kinds of chat get no request but are still marked below, so they are not
            // looked at again on each run.
            if (model::textOf(*row, "kind") == QLatin1String("direct")) {
                auto hiding = client->hideDirectChat(chatId, _chatPreferences->cutoff(chatId));
                co_await std::move(hiding);
                if (life.expired() || _disposed) {
                    disposedNow();
                }
            }
            // Set after the server has accepted the request. A failure jumps past this line and
            // the chat stays due for the next run.
            _chatPreferences->setFlag(chatId, chat::ChatFlag::hiddenSynced, true);
        } catch (const ApiException& refused) {
            // A chat the account may no longer see is tried again next time.
            if (refused.statusCode() != 403 && refused.statusCode() != 404) {
                throw;
            }
        }
    }
}

// --- Navigation --------------------------------------------------------------------------

QCoro::Task<ChatPreview> ApiSocialRepository::resolveChatForNavigation(QString chatId) {
    _requireActive();
    for (const auto& row : _collections->state()._chatRows) {
        if (model::textOf(row, "id") == chatId) {
            _detached.run(_validateCachedChat(chatId, true), QStringLiteral("cached chat validation"));
            co_return _reader->_chatFromJson(row, false);
        }
    }
    const std::weak_ptr<int> life = _life;
    const auto client = _client;
    // Limits the repeats, so that a run of changes can't keep the caller waiting without end.
    constexpr int kRounds = 3;
    for (int round = 1; round <= kRounds; ++round) {
        // These three markers are read anew in each round and compared after the await. If the
        // epoch goes from 7 to 8 during round 1, that answer is dropped and round 2 starts from 8.
        const qint64 epoch = _privacyEpoch;
        const qint64 groupRevision = _groupRevisionCounter;
        const qint64 access = _chatAccessRevision(chatId);
        std::optional<Json> answer;
        try {
            auto fetching = client->chat(chatId);
            answer = co_await std::move(fetching);
        } catch (const ApiException& refused) {
            // The life test leads the chain, so no member is read once the object is gone.
            const bool unchanged = !life.expired() && !_disposed && _privacyEpoch == epoch &&
                                   _groupRevisionCounter == groupRevision &&
                                   _chatAccessRevision(chatId) == access;
            // A refusal revokes the chat only if no marker has moved; otherwise it may describe a
            // state that is already past. The caller gets the exception in both cases.
            if ((refused.statusCode() == 403 || refused.statusCode() == 404) && unchanged) {
                _revokeChat(chatId);
                notifyRepo();
            }
            throw;
        }
        if (life.expired() || _disposed) {
            disposedNow();
        }
        // A change to this chat's own access ends the call with 409 at once, whereas the wider
        // changes below lead to another round.
        if (_chatAccessRevision(chatId) != access) {
            refuse(409, guard_text::kChatAccessChangedRetry);
        }
        if (_privacyEpoch != epoch || _groupRevisionCounter != groupRevision) {
            continue;
        }
        // Checked before the row is stored, or one chat's data could be filed under another's id.
        if (model::textOf(*answer, "id") != chatId) {
            refuse(502, guard_text::kChatMismatch);
        }
        ChatPreview preview = _reader->_chatFromJson(*answer);
        _markChatKnown(chatId);
        // The chat just opened goes to the front of the list.
        _replaceChatRow(chatId, *answer, true);
        _raiseChatListVersion();
        notifyRepo();
        if (model::textOf(*answer, "kind") == QLatin1String("direct")) {
            _detached.run(refreshDirectPolicy(chatId), QStringLiteral("direct policy"));
        }
        co_return preview;
    }
    // Reached when the epoch or the group revision moved in each of the three rounds.
    refuse(409, guard_text::kChatAccessChangedRetry);
}

// --- Local deletion and the composer hand-off -------------------------------------------

QCoro::Task<void> ApiSocialRepository::deleteLocalMessage(QString chatId, Message message) {
    _requireActive();
    _chatPreferences->hideMessage(chatId, localMessageKey(message));
    _messageViews->invalidate(chatId);
    _reading._messageRevisions[chatId] += 1;
    notifyRepo();
    co_return;
}

QString ApiSocialRepository::_composerSessionKey() const {
    // The namespace is part of the key, so sessions stored under different namespaces don't mix.
    return QStringLiteral("ruvex_post_composer_session_v1:") + _namespace;
}

QCoro::Task<void> ApiSocialRepository::_recoverComposerHandoff(std::optional<QString> composerSession) {
    if (!composerSession) {
        co_return;
    }
    const auto current = _preferences.getString(_composerSessionKey().toStdString());
    // The draft is emptied only if the stored session is the one passed in. With no stored
    // session, or a newer one, it is left untouched.
    if (!current || QString::fromStdString(*current) != *composerSession) {
        co_return;
    }
    auto clearing = setPostDraftImages({});
    co_await std::move(clearing);
    // The repository may have been disposed while the images were being cleared, so this is
    // checked before the UI store is used.
    _requireActive();
    _uiStore->setDraft(QStringLiteral("__post_composer"), QString());
    // The flush is awaited so that the emptied draft has been handed to storage before the caller
    // goes on.
    auto flushing = _uiStore->flush();
    co_await std::move(flushing);
}

}  // namespace corvena::repository::server
